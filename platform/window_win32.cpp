// How the GUI executable meets its user: it joins the console of whoever started it, for the VM's
// text and the trace, and shows a failure in a message box. Linked into launcher.exe only;
// console_win32.cpp stands in its place in the console executable.
#include "platform.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace platform {

namespace {
bool attachedConsole = false;
wchar_t preparedError[1024];
// "Error: <text>\r\n" in UTF-8, for standard error.
char preparedLine[7 + 1023 + 2];
size_t preparedLineLength = 0;

// The first 1023 bytes of UTF-8 `text` (all of a message, which fatalError cuts to that) as UTF-16.
void toWide(const char* text, wchar_t (&wide)[1024]) {
    const int length = static_cast<int>(strnlen(text, 1023));
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, length, wide, 1023);
    wide[units > 0 ? units : 0] = L'\0';
}
}  // namespace

void attachParentConsole() { attachedConsole = AttachConsole(ATTACH_PARENT_PROCESS) != 0; }

bool hasConsole() {
    if (attachedConsole || GetConsoleWindow()) return true;
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    return standardError != nullptr && standardError != INVALID_HANDLE_VALUE;
}

void showError(const char* text) {
    wchar_t wide[1024];
    toWide(text, wide);
    MessageBoxW(nullptr, wide, L"Error", MB_OK | MB_ICONERROR);
}

void showErrorWithoutWaiting(const char* text) {
    const Output output = hasConsole() ? traceFallbackOutput() : kNoOutput;
    if (output == kNoOutput) return showError(text);
    size_t length = strnlen(text, 1023);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    writeOutput(output, "Error: " + std::string(text, length) + "\r\n");
}

void showInformation(const char* text) {
    if (hasConsole()) {
        const Output output = traceFallbackOutput();
        size_t length = strnlen(text, 1023);
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
        if (output != kNoOutput) writeOutput(output, std::string(text, length) + "\r\n");
        return;
    }
    wchar_t wide[1024];
    toWide(text, wide);
    MessageBoxW(nullptr, wide, L"Launcher", MB_OK | MB_ICONINFORMATION);
}

void prepareError(const char* text) {
    toWide(text, preparedError);
    size_t length = strnlen(text, 1023);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    std::memcpy(preparedLine, "Error: ", 7);
    std::memcpy(preparedLine + 7, text, length);
    std::memcpy(preparedLine + 7 + length, "\r\n", 2);
    preparedLineLength = 7 + length + 2;
}

void showPreparedErrorWithoutWaiting() {
    const Output output = hasConsole() ? traceFallbackOutput() : kNoOutput;
    if (output == kNoOutput) return showPreparedError();
    writeOutput(output, std::string_view(preparedLine, preparedLineLength));
}

void showPreparedError() { MessageBoxW(nullptr, preparedError, L"Error", MB_OK | MB_ICONERROR); }

}  // namespace platform
