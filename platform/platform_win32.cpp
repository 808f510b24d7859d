// The Windows calls behind the launcher's platform operations. Text is UTF-8 inside the launcher;
// every call here is the wide one, so folder names, Path entries and messages keep every character
// whatever the ANSI code page.
#include "platform.h"

#include <windows.h>
#include <io.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/pe_image.h"
#include "platform/unicode.h"

namespace platform {

const char kVmLibraryName[] = "jvm.dll";
const char kSplashLibraryName[] = "splashscreen.dll";
const char kDirectorySeparator = '\\';
const char kSearchPathVariable[] = "Path";
const char kSearchPathSeparator = ';';

namespace {

constexpr uint16_t kOwnMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;
// Files the launcher only reads are opened whatever else holds them open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// "error <number>: <the system's text>".
std::string errorText(DWORD error) { return "error " + std::to_string(error) + ": " + systemText(error); }

// What the library file at `path` says about itself, read through a view of the file, so that only
// the pages that hold its headers and import table are read. Not valid when it cannot be read.
PeImage peImageOf(const std::string& path) {
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return PeImage{};
    LARGE_INTEGER size{};
    // A file too large for the address space gives no view.
    const bool mappable =
        GetFileSizeEx(file, &size) && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) < SIZE_MAX;
    const HANDLE mapping = mappable ? CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    PeImage image;
    if (view) image = readPeImage(std::string_view(static_cast<const char*>(view), static_cast<size_t>(size.QuadPart)));
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
    CloseHandle(file);
    return image;
}

std::string systemFolder() {
    return narrow(fillBuffer([](wchar_t* b, DWORD size) { return GetSystemDirectoryW(b, size); }));
}

// Whether the system maps `name` to a DLL of its own as an API set (api-ms-win-..., ext-ms-win-...)
// without looking for a file. Windows 10 and later do, and say so through IsApiSetImplemented; older
// systems look for such DLLs as files, which a JRE ships for them.
bool resolvedBySystem(const std::string& name) {
    if (_strnicmp(name.c_str(), "api-", 4) != 0 && _strnicmp(name.c_str(), "ext-", 4) != 0) return false;
    const HMODULE kernelBase = GetModuleHandleW(L"kernelbase.dll");
    using IsApiSetImplemented = BOOL(WINAPI*)(const char*);
    const auto isImplemented = kernelBase ? reinterpret_cast<IsApiSetImplemented>(reinterpret_cast<void*>(
                                                GetProcAddress(kernelBase, "IsApiSetImplemented")))
                                          : nullptr;
    const bool endsInDll = name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".dll") == 0;
    const std::string contract = endsInDll ? name.substr(0, name.size() - 4) : name;
    return isImplemented && isImplemented(contract.c_str());
}

// Where loadImportsFrom takes the DLL `name` from: `folder` when it holds the file, else the system
// folder when that does. Empty when neither does or the system resolves the name itself: the
// system's search then finds it.
std::string importPath(const std::string& name, const std::string& folder) {
    if (resolvedBySystem(name)) return std::string();
    for (const std::string& where : {folder, systemFolder()}) {
        const std::string path = where + kDirectorySeparator + name;
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
    }
    return std::string();
}

// Loads the DLLs that the library at `path` imports and the process has not loaded, each by its full
// path after those it imports itself: the loader then binds each import to the DLL loaded under that
// name, wherever its search would have looked first. `seen` holds the names met so far.
void preloadImports(const std::string& path, const std::string& folder, std::vector<std::wstring>& seen) {
    const PeImage image = peImageOf(path);
    if (!image.valid || image.machine != kOwnMachine) return;
    for (const std::string& name : image.imports) {
        const std::wstring wideName = widen(name);
        const auto same = [&](const std::wstring& met) { return _wcsicmp(met.c_str(), wideName.c_str()) == 0; };
        if (std::any_of(seen.begin(), seen.end(), same)) continue;
        seen.push_back(wideName);
        if (GetModuleHandleW(wideName.c_str())) continue;
        const std::string there = importPath(name, folder);
        if (there.empty()) continue;
        preloadImports(there, folder, seen);
        LoadLibraryW(widen(there).c_str());
    }
}

// The machine of the DLL that the loader takes for the import `name` of a library that
// loadImportsFrom prepared: one loaded already under that name, else the file loadImportsFrom loads,
// else the one the system's search finds (the executable's folder, the system folders, the working
// directory, Path); 0 when there is none. Loaded as data, so that none of its code runs.
uint16_t machineFound(const std::string& name, const std::string& importsFolder) {
    const std::wstring wideName = widen(name);
    if (GetModuleHandleW(wideName.c_str())) return kOwnMachine;
    const std::string there = importPath(name, importsFolder);
    if (!there.empty()) return peImageOf(there).machine;
    HMODULE module = LoadLibraryExW(wideName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return 0;
    // A library loaded as data is a view of its file, at the handle with its low bits cleared.
    const char* view = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(3));
    MEMORY_BASIC_INFORMATION region{};
    const size_t size = VirtualQuery(view, &region, sizeof region) ? region.RegionSize : 0;
    const PeImage image = readPeImage(std::string_view(view, std::min<size_t>(size, 4096)));
    FreeLibrary(module);
    return image.valid ? image.machine : kOwnMachine;
}

// For "not a valid Win32 application": the machine the file was built for against the launcher's.
std::string machineMismatch(const std::string& path) {
    const PeImage image = peImageOf(path);
    if (!image.valid) return "the file is no Windows library";
    return machineName(image.machine) + " library, " + std::to_string(8 * sizeof(void*)) + "-bit launcher";
}

// For "module not found" when the file is there: a DLL it imports is missing, or the one found is
// built for another machine (the loader passes over those).
std::string missingImports(const std::string& path, const std::string& importsFolder) {
    const PeImage image = peImageOf(path);
    std::string missing, foreign;
    for (const std::string& name : image.imports) {
        const uint16_t machine = machineFound(name, importsFolder);
        if (machine == 0) missing += (missing.empty() ? "" : ", ") + name;
        if (machine != 0 && machine != kOwnMachine)
            foreign += (foreign.empty() ? "" : ", ") + name + " (" + machineName(machine) + ")";
    }
    std::string text;
    if (!missing.empty()) text = "its import table names DLLs that cannot be loaded: " + missing;
    if (!foreign.empty())
        text += (text.empty() ? "its import table names " : "; and ") + std::string("DLLs found built for another machine than the ") +
                std::to_string(8 * sizeof(void*)) + "-bit launcher: " + foreign;
    if (!text.empty()) return text;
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

std::string currentDirectory() {
    return narrow(fillBuffer([](wchar_t* b, DWORD size) { return GetCurrentDirectoryW(size, b); }));
}

std::string executablePath() {
    // When the buffer is too small the path is cut and the buffer's size comes back, which
    // fillBuffer takes as "grow and try again".
    const std::wstring path = fillBuffer([](wchar_t* b, DWORD size) { return GetModuleFileNameW(nullptr, b, size); });
    // Started by its short (8.3) name, the module may be reported by that name, and MYAPP~1.EXE would
    // look for MYAPP~1.EXE.ini.
    const std::wstring longForm =
        fillBuffer([&](wchar_t* b, DWORD size) { return GetLongPathNameW(path.c_str(), b, size); });
    return narrow(longForm.empty() ? path : longForm);
}

bool changeDirectory(const std::string& directory) { return SetCurrentDirectoryW(widen(directory).c_str()) != 0; }

std::string fullPath(const std::string& path) {
    if (path.empty()) return std::string();
    const std::wstring wide = widen(path);
    return narrow(fillBuffer([&](wchar_t* b, DWORD size) { return GetFullPathNameW(wide.c_str(), size, b, nullptr); }));
}

const bool kVariableNamesIgnoreCase = true;

bool isFullPath(const std::string& path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
    return path.size() >= 3 && path[1] == ':' && separator(path[2]);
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

bool removeEnvironmentVariable(const char* name) { return SetEnvironmentVariableW(widen(name).c_str(), nullptr) != 0; }

FILE* openFile(const std::string& name, const char* mode) {
    FILE* file = _wfopen(widen(name).c_str(), widen(mode).c_str());
    // The C runtime keeps the system's error of the call that failed in _doserrno, where later calls
    // of its own may have replaced the thread's last error; lastFileError reads the last error, which
    // every Win32 call sets and _doserrno does not follow.
    if (!file) SetLastError(static_cast<DWORD>(_doserrno));
    return file;
}

std::string lastFileError() { return errorText(GetLastError()); }

bool readRegularFile(const std::string& name, uint64_t limit, std::string& bytes, std::string& failure) {
    failure.clear();
    // A named pipe's server may learn who opened it, but not act in the launcher's name.
    const HANDLE file = CreateFileW(widen(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failure = "cannot be opened: " + errorText(GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        failure = "is not a regular file";
    } else if (!GetFileSizeEx(file, &size)) {
        failure = "cannot be read: " + errorText(GetLastError());
    } else if (static_cast<uint64_t>(size.QuadPart) > limit) {
        failure = "holds " + std::to_string(size.QuadPart) + " bytes, more than the limit of " + std::to_string(limit);
    } else {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        DWORD got = 0;
        // A file that shrank since its size was read ends early; one that grew is read as long as it was.
        while (done < bytes.size()) {
            if (!ReadFile(file, &bytes[done], static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
                failure = "cannot be read: " + errorText(GetLastError());
                break;
            }
            if (got == 0) break;
            done += got;
        }
        bytes.resize(done);
    }
    CloseHandle(file);
    return failure.empty();
}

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

void keepWorkingDirectoryOutOfLibrarySearch() {
    // A folder named here takes the current folder's place in the search. The system folder is searched
    // anyway, and its name holds no ";" to split the list. Windows takes an empty name the same way, but
    // Wine does not. SetDefaultDllDirectories would take Path out as well, where the JVM directory is.
    const std::string system = systemFolder();
    if (system.empty() || !SetDllDirectoryW(widen(system).c_str())) SetDllDirectoryW(L"");
}

void loadImportsFrom(const std::string& folder, const std::string& path) {
    // Neither SetDllDirectory nor Path can name the JVM directory safely: both are lists that a name
    // holding ";" splits, and SetDllDirectory would change the search for all the application loads
    // later. The LOAD_LIBRARY_SEARCH_* flags that name a folder are missing from Windows 6.0 as shipped.
    std::vector<std::wstring> seen;
    preloadImports(path, folder, seen);
}

void* loadLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryW(widen(path).c_str())); }

void* loadLibraryBoundOnUse(const std::string& path) { return loadLibrary(path); }

void* findSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void endProcessAtOnce(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Not reached: a process that terminates itself ends with the call.
    ExitProcess(static_cast<UINT>(status));
}

unsigned long threadId() { return GetCurrentThreadId(); }

void waitForever() {
    for (;;) Sleep(INFINITE);
}

namespace {

using StreamWrite = size_t(__cdecl*)(const void* data, size_t size, size_t count, FILE* stream);
using StreamFlush = int(__cdecl*)(FILE* stream);
StreamWrite vmFwrite = nullptr;
StreamFlush vmFflush = nullptr;

}  // namespace

void findVmStreamFunctions(void* vmLibrary) {
    // The import table of the loaded library, read where the loader mapped it. The C runtime is the
    // DLL that exports the stream functions: msvcr100.dll for a JDK 8, an api-ms-win-crt DLL that
    // leads to ucrtbase.dll for later ones.
    const auto* base = static_cast<const unsigned char*>(vmLibrary);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // Loaded already, as an import of the library: this only finds it.
        const HMODULE runtime = LoadLibraryA(reinterpret_cast<const char*>(base + entry->Name));
        const auto write = reinterpret_cast<StreamWrite>(findSymbol(runtime, "fwrite"));
        const auto flush = reinterpret_cast<StreamFlush>(findSymbol(runtime, "fflush"));
        if (write && flush) {
            vmFwrite = write;
            vmFflush = flush;
            return;
        }
    }
}

void writeVmOutput(FILE* vmStream, const char* text, size_t length) {
    if (vmFwrite) {
        vmFwrite(text, 1, length, vmStream);
        vmFflush(vmStream);
        return;
    }
    // Without the VM's C runtime, whose FILE layout and lock msvcrt does not know, the text goes
    // straight to the handle of standard error, where the VM prints its reasons and warnings, each
    // line feed as CR LF, as a stream in text mode writes it.
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    for (size_t start = 0; start < length;) {
        const char* lineFeed = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        const size_t end = lineFeed ? static_cast<size_t>(lineFeed - text) : length;
        WriteFile(standardError, text + start, static_cast<DWORD>(end - start), &written, nullptr);
        if (lineFeed) WriteFile(standardError, "\r\n", 2, &written, nullptr);
        start = end + (lineFeed ? 1 : 0);
    }
}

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

std::string libraryLoadFailure(const std::string& path, const std::string& importsFolder) {
    const DWORD error = GetLastError();
    std::string text = errorText(error);
    if (error == ERROR_BAD_EXE_FORMAT) text += "; " + machineMismatch(path);
    if (error == ERROR_MOD_NOT_FOUND && pathExists(path)) text += "; " + missingImports(path, importsFolder);
    return text;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool filesIn(const std::string& folder, std::vector<std::string>& names) {
    std::vector<std::string> folders;
    return filesAndFoldersIn(folder, names, folders);
}

bool filesAndFoldersIn(const std::string& folder, std::vector<std::string>& names, std::vector<std::string>& folders) {
    std::wstring pattern = widen(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic leaves out the short names, which a "*" would match as well.
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring_view name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(narrow(name));
        else if (name != L"." && name != L"..")
            folders.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

bool pathExists(const std::string& path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool fileStamp(const std::string& path, FileStamp& stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return false;
    stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modified = static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                          data.ftLastWriteTime.dwLowDateTime);
    return true;
}

bool makeFolders(const std::string& folder) {
    if (isDirectory(folder)) return true;
    const size_t split = folder.find_last_of("\\/");
    // "C:" above "C:\x" is no folder to make.
    if (split != std::string::npos && split > 2 && !makeFolders(folder.substr(0, split))) return false;
    return CreateDirectoryW(widen(folder).c_str(), nullptr) != 0 || isDirectory(folder);
}

bool createNewFile(const std::string& path) {
    // The folder's access list decides who else may open it.
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool holdLock(const std::string& path) {
    // Opened for no one else, and never closed: the lock is this process's until it ends.
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file != INVALID_HANDLE_VALUE;
}

bool renameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool removeFile(const std::string& path) {
    // Only what the folder's access list lets this user remove; a junction or a link stays.
    const std::wstring name = widen(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           DeleteFileW(name.c_str()) != 0;
}

uint64_t freeBytes(const std::string& folder) {
    ULARGE_INTEGER available{};
    return GetDiskFreeSpaceExW(widen(folder).c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
}

std::string userCacheFolder() {
    std::string folder;
    return getEnvironmentVariable("LOCALAPPDATA", folder) ? folder : std::string();
}

namespace {

// The rights that let their holder change a file or folder, or what a folder holds.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// The rights over the folder above the launcher's own that let their holder move that one away and
// put another in its place: to remove what it holds, or to change its access list or owner. Adding
// files or folders to it does not (every user may in %ProgramData%).
constexpr DWORD kMoveRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// One piece of the process token's information; empty when it cannot be read.
std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token;
    std::vector<unsigned char> buffer;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    buffer.resize(size);
    if (!size || !GetTokenInformation(token, kind, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    unsigned char known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// The system's own owners, who may do anything anyway: SYSTEM, the Administrators and TrustedInstaller
// (which owns the system drive's root).
bool isSystemOwner(PSID sid) {
    LPWSTR text = nullptr;
    bool installer = false;
    if (ConvertSidToStringSidW(sid, &text)) {
        installer = std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
        LocalFree(text);
    }
    return installer || isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Why the file or folder open in `handle` is not this user's alone; empty when it is. Its owner is
// the user, the token's owner (the Administrators group for an elevated process) or the system, and
// its access list grants `rights` (to change it, or what a folder will hold) to no one else but the
// system and the administrators, who may anyway.
std::string foreignAccess(HANDLE handle, DWORD rights = kChangeRights) {
    const std::vector<unsigned char> user = tokenInformation(TokenUser), owner = tokenInformation(TokenOwner);
    if (user.empty() || owner.empty()) return "cannot be checked: the user of the process cannot be read";
    const PSID userSid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    const PSID ownerSid = reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner;
    PSID fileOwner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &fileOwner, nullptr, &access, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "cannot be checked: " + errorText(error);
    std::string failure;
    if (!fileOwner || !(EqualSid(fileOwner, userSid) || EqualSid(fileOwner, ownerSid) || isSystemOwner(fileOwner)))
        failure = "belongs to another user";
    else if (!access)
        failure = "grants everyone every right";
    for (DWORD i = 0; failure.empty() && i < access->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(access, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (!(allowed->Mask & rights) || EqualSid(sid, userSid) || EqualSid(sid, ownerSid) ||
            isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
            isWellKnown(sid, WinCreatorOwnerSid))
            continue;
        LPWSTR text = nullptr;
        failure = "lets another user or group change it";
        if (ConvertSidToStringSidW(sid, &text)) {
            failure += " (" + narrow(text) + ")";
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    return failure;
}

// Opens a file or folder itself, never what a link or junction leads to.
HANDLE openForCheck(const std::string& path, DWORD access) {
    return CreateFileW(widen(path).c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                           SECURITY_IDENTIFICATION,
                       nullptr);
}

DWORD attributesOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) ? information.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool makePrivateFolder(const std::string& folder, std::string& failure) {
    const size_t split = folder.find_last_of("\\/");
    if (split != std::string::npos && split > 2 && !makeFolders(folder.substr(0, split))) {
        failure = "cannot be made: " + errorText(GetLastError());
        return false;
    }
    // The user, the system and the administrators, whatever the folder above grants (in
    // %ProgramData% every user may add files).
    const std::vector<unsigned char> user = tokenInformation(TokenUser);
    LPWSTR userText = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!user.empty() && ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &userText)) {
        const std::wstring access = L"D:P(A;OICI;FA;;;" + std::wstring(userText) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
        LocalFree(userText);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(widen(folder).c_str(), descriptor ? &attributes : nullptr) != 0;
    const DWORD error = made ? ERROR_SUCCESS : GetLastError();
    if (descriptor) LocalFree(descriptor);
    if (!made && error != ERROR_ALREADY_EXISTS) {
        failure = "cannot be made: " + errorText(error);
        return false;
    }
    const HANDLE handle = openForCheck(folder, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = "cannot be opened: " + errorText(GetLastError());
        return false;
    }
    const DWORD kind = attributesOf(handle);
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) || (kind & FILE_ATTRIBUTE_REPARSE_POINT))
        failure = "is a link or no folder";
    else
        failure = foreignAccess(handle);
    CloseHandle(handle);
    // Whoever may remove what the folder above holds may move this one away and put another in its
    // place.
    const HANDLE above = failure.empty() && split != std::string::npos ? openForCheck(folder.substr(0, split), 0) : INVALID_HANDLE_VALUE;
    if (above != INVALID_HANDLE_VALUE) {
        const std::string parent = foreignAccess(above, kMoveRights);
        if (!parent.empty()) failure = "lies in " + folder.substr(0, split) + ", which " + parent;
        CloseHandle(above);
    }
    return failure.empty();
}

bool readPrivateFileHead(const std::string& path, size_t length, uint64_t& size, std::string& head, std::string& failure) {
    const HANDLE file = openForCheck(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        failure = "cannot be opened: " + errorText(GetLastError());
        return false;
    }
    const DWORD kind = attributesOf(file);
    LARGE_INTEGER bytes{};
    if (GetFileType(file) != FILE_TYPE_DISK || kind == INVALID_FILE_ATTRIBUTES ||
        (kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !GetFileSizeEx(file, &bytes))
        failure = "is not a regular file";
    else
        failure = foreignAccess(file);
    if (failure.empty()) {
        size = static_cast<uint64_t>(bytes.QuadPart);
        head.resize(static_cast<size_t>(std::min<uint64_t>(length, size)));
        DWORD got = 0;
        if (!head.empty() && !ReadFile(file, &head[0], static_cast<DWORD>(head.size()), &got, nullptr)) got = 0;
        head.resize(got);
    }
    CloseHandle(file);
    return failure.empty();
}

bool sealFile(const std::string& path) {
    // The folder's access list, which the file inherits, keeps everyone else from writing it. JDK 17
    // writes its archive read-only, which no handle may write through.
    const std::wstring name = widen(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const HANDLE file = openForCheck(path, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD kind = attributesOf(file);
    const bool sealed = GetFileType(file) == FILE_TYPE_DISK && kind != INVALID_FILE_ATTRIBUTES &&
                        !(kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && FlushFileBuffers(file);
    CloseHandle(file);
    return sealed;
}

bool processRuns(unsigned long id) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool runs = !GetExitCodeProcess(process, &status) || status == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

Output openAppendFile(const std::string& name) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: Windows puts each write at the file's end in one step,
    // where the C runtime's append mode moves there first and then writes. FILE_READ_DATA is for
    // fileStart, and for the lock in writeOutput, which a handle without it cannot take. A handle of
    // CreateFileW without security attributes is not inherited.
    const HANDLE file = CreateFileW(widen(name).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoOutput;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return kNoOutput;
    }
    return reinterpret_cast<Output>(file);
}

std::string fileStart(Output output, size_t length) {
    std::string start(length, '\0');
    OVERLAPPED beginning{};
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(output), &start[0], static_cast<DWORD>(length), &got, &beginning)) got = 0;
    start.resize(got);
    return start;
}

void closeOutput(Output output) { CloseHandle(reinterpret_cast<HANDLE>(output)); }

Output traceFallbackOutput() {
    // A GUI program's standard error leads somewhere only when whoever started it redirected it;
    // otherwise the console the launcher attached to shows the trace.
    const intptr_t handle = _get_osfhandle(_fileno(stderr));
    if (handle != -1 && handle != -2 && handle != 0) return handle;
    if (!GetConsoleWindow()) return kNoOutput;
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    return console == INVALID_HANDLE_VALUE ? kNoOutput : reinterpret_cast<Output>(console);
}

void writeOutput(Output output, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(output);
    // Wine moves to the end and then writes, even for an append-only handle: a lock on a byte far
    // past any end makes the launches that share a file write one at a time. A console or a pipe
    // takes no lock, and gets the write all the same.
    OVERLAPPED pastTheEnd{};
    pastTheEnd.Offset = 0xFFFFFFFE;
    pastTheEnd.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &pastTheEnd) != 0;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (locked) UnlockFileEx(handle, 0, 1, 0, &pastTheEnd);
}

// --- one running instance per executable and user

std::string pathIdentity(const std::string& path) {
    std::wstring wide = widen(path);
    if (!wide.empty()) CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return narrow(wide);
}

namespace {

// How long a later start waits for an instance of the pipe to come free. A first instance makes the
// next one as soon as one is connected, on a thread that does nothing else, so that one is always free
// but for a moment; a name that stays busy is held by something else.
constexpr unsigned long kBusyBoundMs = 500;

// The pipe instance that the next later start connects to. The accepting thread makes a new one as
// soon as one is connected, so that the name never goes missing while the first instance lives; the
// connected ones wait in `accepted`, in order, for acceptHandOver. Each is guarded by `acceptLock`, as
// releaseInstance may run on any thread.
HANDLE waitingPipe = INVALID_HANDLE_VALUE;
CRITICAL_SECTION acceptLock;
HANDLE acceptedCount = nullptr;  // a semaphore: one count for each entry of `accepted`
std::vector<HANDLE> accepted;    // INVALID_HANDLE_VALUE once the name is given up
bool accepting = false;
bool released = false;
std::wstring pipeName;
std::wstring ownUserText;

// The user SID of a process's token, as SDDL text; empty when it cannot be read.
std::wstring processUser(HANDLE process) {
    HANDLE token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::wstring();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    std::wstring text;
    LPWSTR sidText = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
        text = sidText;
        LocalFree(sidText);
    }
    CloseHandle(token);
    return text;
}

DWORD sessionOf(DWORD process) {
    DWORD session = 0;
    return ProcessIdToSessionId(process, &session) ? session : ~0u;
}

// Whether `process` runs as this user, in this logon session, and (`sameImage`) from this executable.
bool isOwnKind(DWORD process, bool sameImage) {
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return false;
    bool own = processUser(handle) == ownUserText && sessionOf(process) == sessionOf(GetCurrentProcessId());
    if (own && sameImage) {
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        own = QueryFullProcessImageNameW(handle, 0, &image[0], &size) &&
              pathIdentity(narrow(image.substr(0, size))) == pathIdentity(executablePath());
    }
    CloseHandle(handle);
    return own;
}

// A pipe instance that only this user can open and that refuses remote clients. With `first`, made
// only when no instance of the name exists yet, whoever made it.
HANDLE newPipeInstance(bool first) {
    const std::wstring access = L"D:P(A;;GA;;;" + ownUserText + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE pipe = CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 65536,
        65536, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
}

// Reads or writes exactly `length` bytes through overlapped calls, so that the deadline holds.
bool transfer(HANDLE pipe, char* bytes, size_t length, unsigned long deadline, bool write) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool whole = event != nullptr;
    while (whole && length > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1u << 20));
        DWORD done = 0;
        const BOOL finished = write ? WriteFile(pipe, bytes, chunk, &done, &overlapped) : ReadFile(pipe, bytes, chunk, &done, &overlapped);
        if (!finished && GetLastError() != ERROR_IO_PENDING) {
            whole = false;
            break;
        }
        if (!finished) {
            const unsigned long now = milliseconds();
            if (now >= deadline || WaitForSingleObject(event, deadline - now) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &overlapped, &done, TRUE);
                whole = false;
                break;
            }
            if (!GetOverlappedResult(pipe, &overlapped, &done, FALSE)) {
                whole = false;
                break;
            }
        }
        if (done == 0) whole = false;
        bytes += done;
        length -= done;
    }
    if (event) CloseHandle(event);
    return whole;
}

}  // namespace

InstanceClaim claimInstance(const std::string& name, unsigned long deadline) {
    InstanceClaim claim;
    ownUserText = processUser(GetCurrentProcess());
    if (ownUserText.empty()) {
        claim.failure = "the user of the process cannot be read";
        return claim;
    }
    // The user and the session in the name keep each logon session of each user apart; the access
    // list keeps everyone else out.
    pipeName = L"\\\\.\\pipe\\" + ownUserText + L"-" + widen(std::to_string(sessionOf(GetCurrentProcessId()))) + L"-" +
               widen(name);
    claim.place = narrow(pipeName);
    unsigned long busySince = 0;
    for (;;) {
        // Identification only: the process at the other end may learn who connects, not act as them.
        const HANDLE connection = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        const DWORD error = GetLastError();
        if (connection != INVALID_HANDLE_VALUE) {
            ULONG server = 0;
            if (GetNamedPipeServerProcessId(connection, &server) && isOwnKind(server, true)) {
                claim.role = InstanceClaim::kLater;
                claim.connection = reinterpret_cast<Connection>(connection);
                return claim;
            }
            CloseHandle(connection);
            claim.failure = "the process serving " + claim.place + " is not this executable of this user and session";
            return claim;
        }
        // Only a name with no instance at all is free; a busy one is served soon. Connecting first
        // also keeps a second instance out where FILE_FLAG_FIRST_PIPE_INSTANCE is not enforced (Wine).
        if (error == ERROR_FILE_NOT_FOUND) {
            const HANDLE pipe = newPipeInstance(true);
            if (pipe != INVALID_HANDLE_VALUE) {
                InitializeCriticalSection(&acceptLock);
                waitingPipe = pipe;
                claim.role = InstanceClaim::kFirst;
                claim.connection = reinterpret_cast<Connection>(pipe);
                return claim;
            }
        }
        // Another user's program, or one of this user's that set a list of its own, holds the name.
        if (error == ERROR_ACCESS_DENIED) {
            claim.failure = "the pipe " + claim.place + " refuses this user: another program holds it";
            return claim;
        }
        const unsigned long now = milliseconds();
        if (error == ERROR_PIPE_BUSY && busySince == 0) busySince = now ? now : 1;
        if (error == ERROR_PIPE_BUSY && now - busySince >= kBusyBoundMs) {
            claim.failure = "every instance of the pipe " + claim.place + " stayed busy for " + std::to_string(kBusyBoundMs) +
                            " ms: another program holds it";
            return claim;
        }
        if (now >= deadline) {
            claim.failure = "no running instance serves " + claim.place;
            return claim;
        }
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(pipeName.c_str(), 50);
        else
            Sleep(2);
    }
}

void releaseInstance(InstanceClaim& claim) {
    if (claim.role != InstanceClaim::kFirst) return;
    // Closing the listening instance ends the accepting thread's wait on it; the connected ones that
    // wait to be served go as well, so that no instance of the name is left and the next start is a
    // first start. Their later starts learn it from the closed connection.
    EnterCriticalSection(&acceptLock);
    released = true;
    CloseHandle(waitingPipe);
    waitingPipe = INVALID_HANDLE_VALUE;
    for (HANDLE& pipe : accepted) {
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }
    LeaveCriticalSection(&acceptLock);
    claim.role = InstanceClaim::kUnclaimed;
    claim.connection = kNoConnection;
}

namespace {

// Connects the waiting instance to the next later start, makes the next waiting instance at once, and
// queues the connected one, until the name is given up.
DWORD WINAPI acceptConnections(LPVOID) {
    // Static: a wait that the closing handle cancels may complete after the loop has left.
    static OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        EnterCriticalSection(&acceptLock);
        const HANDLE pipe = waitingPipe;
        ResetEvent(overlapped.hEvent);
        const bool issued = !released && pipe != INVALID_HANDLE_VALUE;
        bool connected = issued && ConnectNamedPipe(pipe, &overlapped) != 0;
        const DWORD error = issued && !connected ? GetLastError() : 0;
        connected = connected || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
        LeaveCriticalSection(&acceptLock);
        if (error == ERROR_IO_PENDING) {
            WaitForSingleObject(overlapped.hEvent, INFINITE);
            connected = overlapped.Internal == 0;
        }
        EnterCriticalSection(&acceptLock);
        const bool gone = released || waitingPipe != pipe || !connected;
        if (!gone) {
            waitingPipe = newPipeInstance(false);
            accepted.push_back(pipe);
        } else {
            accepted.push_back(INVALID_HANDLE_VALUE);
        }
        LeaveCriticalSection(&acceptLock);
        ReleaseSemaphore(acceptedCount, 1, nullptr);
        if (gone) return 0;
    }
}

}  // namespace

Connection acceptHandOver(Connection, std::string& refused) {
    refused.clear();
    if (!accepting) {
        accepting = true;
        acceptedCount = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
        const HANDLE thread = acceptedCount ? CreateThread(nullptr, 0, acceptConnections, nullptr, 0, nullptr) : nullptr;
        if (!thread) return kNoConnection;
        CloseHandle(thread);
    }
    WaitForSingleObject(acceptedCount, INFINITE);
    EnterCriticalSection(&acceptLock);
    const HANDLE pipe = accepted.front();
    // The mark of a name given up stays for every call after this one.
    if (pipe != INVALID_HANDLE_VALUE) accepted.erase(accepted.begin());
    LeaveCriticalSection(&acceptLock);
    if (pipe == INVALID_HANDLE_VALUE) {
        ReleaseSemaphore(acceptedCount, 1, nullptr);
        return kNoConnection;
    }
    ULONG client = 0;
    if (GetNamedPipeClientProcessId(pipe, &client) && isOwnKind(client, false)) return reinterpret_cast<Connection>(pipe);
    CloseHandle(pipe);
    refused = "refused a connection of process " + std::to_string(client) + ", another user's or session's";
    return kNoConnection;
}

bool sendBytes(Connection connection, const char* bytes, size_t length, unsigned long deadline) {
    return transfer(reinterpret_cast<HANDLE>(connection), const_cast<char*>(bytes), length, deadline, true);
}

bool receiveBytes(Connection connection, char* bytes, size_t length, unsigned long deadline) {
    return transfer(reinterpret_cast<HANDLE>(connection), bytes, length, deadline, false);
}

void closeConnection(Connection connection) { CloseHandle(reinterpret_cast<HANDLE>(connection)); }

void allowForegroundOfPeer(Connection connection) {
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(connection), &server)) AllowSetForegroundWindow(server);
}

namespace {

struct ThreadStart {
    void (*run)(void*);
    void* argument;
};

// A named function: 32-bit Windows calls it as stdcall, which no lambda converts to.
DWORD WINAPI runThread(LPVOID given) {
    const ThreadStart start = *static_cast<ThreadStart*>(given);
    delete static_cast<ThreadStart*>(given);
    start.run(start.argument);
    return 0;
}

}  // namespace

bool startThread(void (*run)(void*), void* argument) {
    ThreadStart* start = new ThreadStart{run, argument};
    const HANDLE thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
    if (!thread) {
        delete start;
        return false;
    }
    CloseHandle(thread);
    return true;
}

int runAgain(const std::string& folder) {
    // The command line as this process got it: each argument comes back exactly as it was read.
    std::wstring commandLine = GetCommandLineW();
    const std::wstring self = widen(executablePath());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Only the standard streams are handed down, so that a GUI exe's redirected output still
    // reaches whoever started it; a stream that leads nowhere is no handle to inherit.
    const HANDLE streams[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    bool inherit = true;
    for (const HANDLE stream : streams)
        inherit = inherit && stream && stream != INVALID_HANDLE_VALUE && SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    if (inherit) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = streams[0];
        startup.hStdOutput = streams[1];
        startup.hStdError = streams[2];
    }
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, inherit, 0, nullptr, widen(folder).c_str(), &startup, &started))
        return -1;
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = static_cast<DWORD>(-1);
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}

bool startInBackground(const std::string& folder, unsigned long& process) {
    std::wstring commandLine = GetCommandLineW();
    const std::wstring self = widen(executablePath());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // No handle is inherited and no console is attached: the new process's standard streams lead
    // nowhere, whatever this one's do.
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, widen(folder).c_str(),
                        &startup, &started))
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    process = started.dwProcessId;
    return true;
}

void lowerPriority() { SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS); }

void sleepFor(unsigned long milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace platform
