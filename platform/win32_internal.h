// What the Windows files of the platform layer share. Text is UTF-8 inside the launcher; every call
// here is the wide one, so folder names, Path entries and messages keep every character whatever the
// ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform {

// Files the launcher only reads are opened whatever else holds them open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Runs a Windows call that fills a buffer of a given size and returns the length it wrote, or the
// size it needs when the buffer is too small, until the text fits.
template <typename Call>
std::wstring fillBuffer(Call call) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = call(&buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::wstring();
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n > buffer.size() ? n : buffer.size() * 2);
    }
}

// "error <number>: <the system's text>".
std::string errorText(DWORD error);

}  // namespace platform
