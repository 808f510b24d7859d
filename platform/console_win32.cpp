// How the console executable meets its user: its standard streams are its console's or the caller's
// redirections from the start, and a failure is "Error: <text>" on standard error, as the Linux
// build writes it, never a message box. Linked into launcher-console.exe in place of
// window_win32.cpp.
#include "platform.h"

#include <windows.h>

#include <cstring>

namespace platform {

namespace {

// "Error: <text>" and a line end, UTF-16 for a console and in the ANSI code page for a file or pipe.
struct ErrorText {
    wchar_t wide[7 + 1023 + 2];
    int wideLength = 0;
    // UTF-8 as the ANSI code page takes up to three bytes for a UTF-16 unit.
    char ansi[3 * (7 + 1023 + 2)];
    int ansiLength = 0;
};

ErrorText preparedError;

// Fills `error` from the first 1023 bytes of `text`, whose own line end gives way to Windows' one,
// behind "Error: " unless `plain`.
void compose(const char* text, ErrorText& error, bool plain = false) {
    int length = static_cast<int>(strnlen(text, 1023));
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    const int prefix = plain ? 0 : 7;
    std::memcpy(error.wide, L"Error: ", prefix * sizeof(wchar_t));
    const int units = length ? MultiByteToWideChar(CP_UTF8, 0, text, length, error.wide + prefix, 1023) : 0;
    error.wideLength = prefix + (units > 0 ? units : 0);
    error.wide[error.wideLength++] = L'\r';
    error.wide[error.wideLength++] = L'\n';
    const int bytes = WideCharToMultiByte(CP_ACP, 0, error.wide, error.wideLength, error.ansi,
                                          sizeof error.ansi, nullptr, nullptr);
    error.ansiLength = bytes > 0 ? bytes : 0;
}

// A console shows every character of the UTF-16 text; a file or pipe gets the bytes that the
// application's System.err writes there, in the ANSI code page. Allocates nothing.
void write(const ErrorText& error) {
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(standardError, &mode))
        WriteConsoleW(standardError, error.wide, static_cast<DWORD>(error.wideLength), &written, nullptr);
    else
        WriteFile(standardError, error.ansi, static_cast<DWORD>(error.ansiLength), &written, nullptr);
}

}  // namespace

// A console program gets its console, or the caller's redirections, as it starts.
void attachParentConsole() {}

// Standard error is where a console program's failures go, also when it leads nowhere: a console
// program shows no box.
bool hasConsole() { return true; }

void showError(const char* text) {
    ErrorText error;
    compose(text, error);
    write(error);
}

void showErrorWithoutWaiting(const char* text) { showError(text); }

void showInformation(const char* text) {
    ErrorText information;
    compose(text, information, true);
    write(information);
}

void prepareError(const char* text) { compose(text, preparedError); }

void showPreparedError() { write(preparedError); }

void showPreparedErrorWithoutWaiting() { write(preparedError); }

}  // namespace platform
