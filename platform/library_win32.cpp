// Libraries on Windows: the JRE's DLLs, loaded by full path after the DLLs they import, and what a
// library's own headers tell when it does not load.
#include "platform.h"

#include "platform/win32_internal.h"

#include <algorithm>
#include <cstdint>

#include "platform/pe_image.h"

namespace platform {

const char kVmLibraryName[] = "jvm.dll";
const char kSplashLibraryName[] = "splashscreen.dll";
const char kDirectorySeparator = '\\';
const char kSearchPathVariable[] = "Path";
const char kSearchPathSeparator = ';';

namespace {

constexpr uint16_t kOwnMachine = sizeof(void*) == 8 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386;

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

std::string libraryLoadFailure(const std::string& path, const std::string& importsFolder) {
    const DWORD error = GetLastError();
    std::string text = errorText(error);
    if (error == ERROR_BAD_EXE_FORMAT) text += "; " + machineMismatch(path);
    if (error == ERROR_MOD_NOT_FOUND && pathExists(path)) text += "; " + missingImports(path, importsFolder);
    return text;
}

}  // namespace platform
