// Text on Windows: UTF-8 inside the launcher and UTF-16 for the system's calls, the ANSI code page
// that configuration text and the VM's options are written in, and the system's texts for its errors.
#include "platform.h"

#include "platform/win32_internal.h"

#include <algorithm>
#include <climits>

#include "platform/unicode.h"

namespace platform {

std::wstring widen(std::string_view utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view wide) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

namespace {

// The flags that make WideCharToMultiByte put the default character, not a look-alike, in place of
// what the code page lacks: a best-fit mapping can turn a character into a backslash or a quote.
// With the UTF-8 code page Windows takes no flags, and nothing is lost.
DWORD noBestFit() { return GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

std::string toAnsi(std::wstring_view wide, bool* lost) {
    if (wide.empty()) return std::string();
    const int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    BOOL* used = lost && GetACP() != CP_UTF8 ? &usedDefault : nullptr;
    const int size = WideCharToMultiByte(CP_ACP, noBestFit(), wide.data(), length, nullptr, 0, nullptr, used);
    std::string ansi(size, '\0');
    WideCharToMultiByte(CP_ACP, noBestFit(), wide.data(), length, &ansi[0], size, nullptr, used);
    if (lost) *lost = usedDefault != FALSE;
    return ansi;
}

std::string systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = length ? narrow(std::wstring_view(text, length)) : std::string("the system has no text for it");
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

std::string errorText(DWORD error) { return "error " + std::to_string(error) + ": " + systemText(error); }

std::string ansiToUtf8(std::string text) {
    // The length of one call is an int; text past 2 GiB, which no configuration file reaches, is
    // left out.
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    if (length == 0) return std::string();
    const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), length, &wide[0], units);
    return narrow(wide);
}

std::string toVmOptionEncoding(const std::string& text) { return toAnsi(widen(text), nullptr); }

std::string charactersLostInVmOptions(const std::string& text) {
    const std::wstring wide = widen(text);
    std::wstring lost;
    for (size_t i = 0; i < wide.size();) {
        const size_t length = IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1]) ? 2 : 1;
        const std::wstring character = wide.substr(i, length);
        bool gone = false;
        toAnsi(character, &gone);
        if (gone && lost.find(character) == std::wstring::npos) lost += character;
        i += length;
    }
    return narrow(lost);
}

namespace {

// The path itself when toVmOptionEncoding keeps it whole and it holds no `avoided` character, else its
// short form when that does, else the path itself.
std::string spellableAvoiding(const std::string& path, wchar_t avoided) {
    const std::wstring wide = widen(path);
    bool lost = false;
    toAnsi(wide, &lost);
    if (!lost && (!avoided || wide.find(avoided) == std::wstring::npos)) return path;
    const std::wstring shortForm =
        fillBuffer([&](wchar_t* b, DWORD size) { return GetShortPathNameW(wide.c_str(), b, size); });
    if (shortForm.empty() || (avoided && shortForm.find(avoided) != std::wstring::npos)) return path;
    toAnsi(shortForm, &lost);
    return lost ? path : narrow(shortForm);
}

}  // namespace

std::string spellableInVmOptions(const std::string& path) { return spellableAvoiding(path, 0); }

std::string spellableInPathList(const std::string& path) {
    return spellableAvoiding(path, static_cast<wchar_t>(kSearchPathSeparator));
}

std::string ansiCodePage() { return "code page " + std::to_string(GetACP()); }

}  // namespace platform
