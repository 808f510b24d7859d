// Files and folders on Windows.
#include "platform.h"

#include "platform/win32_internal.h"

#include <stdlib.h>

namespace platform {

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

bool isFullPath(const std::string& path) {
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
    return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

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

const int64_t kFileTimeUnitsPerSecond = 10000000;

int64_t fileTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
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

bool isNothingOrRegularFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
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

}  // namespace platform
