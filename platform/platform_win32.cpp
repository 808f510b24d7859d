// The Windows calls behind the launcher's platform operations.
#include "platform.h"

#include <windows.h>
#include <shellapi.h>

namespace platform {

const char kVmLibraryName[] = "jvm.dll";
const char kDirectorySeparator = '\\';
const char kSearchPathVariable[] = "Path";
const char kSearchPathSeparator = ';';

namespace {

// Runs a Windows call that fills a buffer of a given size and returns the length it wrote, or the
// size it needs when the buffer is too small, until the text fits.
template <typename Call>
std::string fillBuffer(Call call) {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        DWORD n = call(&buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n > buffer.size() ? n : buffer.size() * 2);
    }
}

}  // namespace

std::vector<std::u16string> commandLineArguments() {
    // WinMain's lpCmdLine is not used: the runtime's start-up code mangles characters outside ASCII.
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::u16string> arguments;
    for (int i = 1; argv && i < count; ++i)
        arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    return arguments;
}

void attachParentConsole() { AttachConsole(ATTACH_PARENT_PROCESS); }

std::string currentDirectory() {
    return fillBuffer([](char* b, DWORD size) { return GetCurrentDirectoryA(size, b); });
}

std::string executablePath() {
    // When the buffer is too small the path is cut and the buffer's size comes back, which
    // fillBuffer takes as "grow and try again".
    return fillBuffer([](char* b, DWORD size) { return GetModuleFileNameA(nullptr, b, size); });
}

bool changeDirectory(const std::string& directory) { return SetCurrentDirectoryA(directory.c_str()) != 0; }

std::string fullPath(const std::string& path) {
    if (path.empty()) return std::string();
    return fillBuffer([&](char* b, DWORD size) { return GetFullPathNameA(path.c_str(), size, b, nullptr); });
}

bool getEnvironmentVariable(const char* name, std::string& value) {
    DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) return false;
    value = fillBuffer([&](char* b, DWORD size) { return GetEnvironmentVariableA(name, b, size); });
    return true;
}

bool isEnvironmentVariableDefined(const char* name) { return GetEnvironmentVariableA(name, nullptr, 0) != 0; }

bool setEnvironmentVariable(const char* name, const std::string& value) {
    return SetEnvironmentVariableA(name, value.c_str()) != 0;
}

void* loadLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }

void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void showError(const char* text) { MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONERROR); }

}  // namespace platform
