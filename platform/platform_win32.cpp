// The Windows calls behind the launcher's platform operations. Text is UTF-8 inside the launcher;
// every call here is the wide one, so folder names, Path entries and messages keep every character
// whatever the ANSI code page.
#include "platform.h"

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/pe_image.h"
#include "platform/unicode.h"

namespace platform {

const char kVmLibraryName[] = "jvm.dll";
const char kSplashLibraryName[] = "splashscreen.dll";
const char kDirectorySeparator = '\\';
const char kSearchPathVariable[] = "Path";
const char kSearchPathSeparator = ';';

namespace {

std::wstring widen(std::string_view utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view wide) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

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

std::string fileBytes(const std::string& path) {
    std::string bytes;
    FILE* file = openFile(path, "rb");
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
    const std::wstring wideName = widen(name);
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
    return narrow(fillBuffer([](wchar_t* b, DWORD size) { return GetCurrentDirectoryW(size, b); }));
}

std::string executablePath() {
    // When the buffer is too small the path is cut and the buffer's size comes back, which
    // fillBuffer takes as "grow and try again".
    return narrow(fillBuffer([](wchar_t* b, DWORD size) { return GetModuleFileNameW(nullptr, b, size); }));
}

bool changeDirectory(const std::string& directory) { return SetCurrentDirectoryW(widen(directory).c_str()) != 0; }

std::string fullPath(const std::string& path) {
    if (path.empty()) return std::string();
    const std::wstring wide = widen(path);
    return narrow(fillBuffer([&](wchar_t* b, DWORD size) { return GetFullPathNameW(wide.c_str(), size, b, nullptr); }));
}

bool getEnvironmentVariable(const char* name, std::string& value) {
    const std::wstring wideName = widen(name);
    if (GetEnvironmentVariableW(wideName.c_str(), nullptr, 0) == 0) return false;
    value = narrow(fillBuffer([&](wchar_t* b, DWORD size) { return GetEnvironmentVariableW(wideName.c_str(), b, size); }));
    return true;
}

bool isEnvironmentVariableDefined(const char* name) { return GetEnvironmentVariableW(widen(name).c_str(), nullptr, 0) != 0; }

bool setEnvironmentVariable(const char* name, const std::string& value) {
    return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

FILE* openFile(const std::string& name, const char* mode) { return _wfopen(widen(name).c_str(), widen(mode).c_str()); }

std::string ansiToUtf8(std::string text) {
    // Converted a piece at a time, each ending at a line feed where it can: 0x0A is never part of a
    // double-byte character, and the length of one call is an int.
    constexpr size_t kPiece = size_t(1) << 24;
    std::wstring wide;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.size(), start + kPiece);
        if (end < text.size()) {
            const size_t lineFeed = text.rfind('\n', end - 1);
            if (lineFeed != std::string::npos && lineFeed >= start) end = lineFeed + 1;
        }
        const int length = static_cast<int>(end - start);
        const int units = MultiByteToWideChar(CP_ACP, 0, text.data() + start, length, nullptr, 0);
        const size_t at = wide.size();
        wide.resize(at + units);
        MultiByteToWideChar(CP_ACP, 0, text.data() + start, length, &wide[at], units);
        start = end;
    }
    return narrow(wide);
}

std::string toVmOptionEncoding(const std::string& text) { return toAnsi(widen(text), nullptr); }

std::string spellableInVmOptions(const std::string& path) {
    const std::wstring wide = widen(path);
    bool lost = false;
    toAnsi(wide, &lost);
    if (!lost) return path;
    const std::wstring shortForm =
        fillBuffer([&](wchar_t* b, DWORD size) { return GetShortPathNameW(wide.c_str(), b, size); });
    if (shortForm.empty()) return path;
    toAnsi(shortForm, &lost);
    return lost ? path : narrow(shortForm);
}

std::string ansiCodePage() { return "code page " + std::to_string(GetACP()); }

void* loadLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str())); }

void* loadLibraryBoundOnUse(const std::string& path) { return loadLibrary(path); }

void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void showError(const char* text) { MessageBoxW(nullptr, widen(text).c_str(), L"Error", MB_OK | MB_ICONERROR); }

// --- what the launch trace reports

unsigned long milliseconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<unsigned long>(count.QuadPart / (frequency.QuadPart / 1000));
}

unsigned long processId() { return GetCurrentProcessId(); }

std::string commandLine() {
    const wchar_t* text = GetCommandLineW();
    return narrow(text);
}

std::string libraryLoadFailure(const std::string& path) {
    const DWORD error = GetLastError();
    std::string text = "error " + std::to_string(error) + ": " + systemText(error);
    if (error == ERROR_BAD_EXE_FORMAT) text += "; " + machineMismatch(path);
    if (error == ERROR_MOD_NOT_FOUND && pathExists(path)) text += "; " + missingImports(path);
    return text;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool pathExists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

FILE* traceFallbackStream() {
    // A GUI program's standard error leads somewhere only when whoever started it redirected it;
    // otherwise the console the launcher attached to shows the trace.
    const intptr_t handle = _get_osfhandle(_fileno(stderr));
    if (handle != -1 && handle != -2 && handle != 0) return stderr;
    return GetConsoleWindow() ? _wfopen(L"CONOUT$", L"w") : nullptr;
}

}  // namespace platform
