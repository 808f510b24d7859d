// What the launch trace learns from Windows.
#include <windows.h>

#include <io.h>

#include <cstdio>

#include "platform/pe_image.h"
#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {

namespace {

std::wstring wide(std::string_view utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string utf8(const wchar_t* text, size_t length) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string message = length ? utf8(text, length) : std::string("the system has no text for it");
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string fileBytes(const std::string& path) {
    std::string bytes;
    FILE* file = _wfopen(wide(path).c_str(), L"rb");
    if (!file) return bytes;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

// Found where the loader looks for a library's dependents: the executable's folder, the system
// folders, the working directory and Path. Loaded as data, so that none of its code runs.
bool canBeLoaded(const std::string& name) {
    const std::wstring wideName = wide(name);
    if (GetModuleHandleW(wideName.c_str())) return true;
    HMODULE module = LoadLibraryExW(wideName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    FreeLibrary(module);
    return true;
}

// For "not a valid Win32 application": the machine the file was built for against the launcher's.
std::string machineMismatch(const std::string& path) {
    const PeImage image = readPeImage(fileBytes(path));
    if (!image.valid) return "the file is no Windows library";
    return machineName(image.machine) + " library, " + std::to_string(8 * sizeof(void*)) + "-bit launcher";
}

// For "module not found" when the file is there: one of the DLLs it imports is missing.
std::string missingImports(const std::string& path) {
    const PeImage image = readPeImage(fileBytes(path));
    std::string missing;
    for (const std::string& name : image.imports)
        if (!canBeLoaded(name)) missing += (missing.empty() ? "" : ", ") + name;
    if (!missing.empty()) return "its import table names DLLs that cannot be loaded: " + missing;
    return "every DLL its import table names can be found, so one that those need is missing";
}

}  // namespace

unsigned long milliseconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<unsigned long>(count.QuadPart / (frequency.QuadPart / 1000));
}

unsigned long processId() { return GetCurrentProcessId(); }

std::string commandLine() {
    const wchar_t* text = GetCommandLineW();
    return utf8(text, wcslen(text));
}

std::string libraryLoadFailure(const std::string& path) {
    const DWORD error = GetLastError();
    std::string text = "error " + std::to_string(error) + ": " + systemText(error);
    if (error == ERROR_BAD_EXE_FORMAT) text += "; " + machineMismatch(path);
    if (error == ERROR_MOD_NOT_FOUND && pathExists(path)) text += "; " + missingImports(path);
    return text;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool pathExists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

FILE* traceFallbackStream() {
    // A GUI program's standard error leads somewhere only when whoever started it redirected it;
    // otherwise the console the launcher attached to shows the trace.
    const intptr_t handle = _get_osfhandle(_fileno(stderr));
    if (handle != -1 && handle != -2 && handle != 0) return stderr;
    return GetConsoleWindow() ? _wfopen(L"CONOUT$", L"w") : nullptr;
}

}  // namespace platform
