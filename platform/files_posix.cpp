// Files and folders on POSIX.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

std::string currentDirectory() {
    std::string buffer(256, '\0');
    while (!getcwd(&buffer[0], buffer.size())) {
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::string executablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool changeDirectory(const std::string& directory) {
    // An executable in the root directory splits into an empty directory, which means the root.
    return chdir(directory.empty() ? "/" : directory.c_str()) == 0;
}

std::string fullPath(const std::string& path) {
    std::string text = path;
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty()) return std::string();
    if (text[0] != '/') {
        const std::string cwd = currentDirectory();
        if (cwd.empty()) return std::string();
        text = cwd + "/" + text;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    // Like GetFullPathNameA, a separator that ends the path is kept.
    if (result.empty())
        result = "/";
    else if (text.back() == '/')
        result += "/";
    return result;
}

bool isFullPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

namespace {
// Why openFile refused what it opened, where the system saw no error; lastFileError says it once.
const char* refusal = nullptr;
}  // namespace

FILE* openFile(const std::string& name, const char* mode) {
    refusal = nullptr;
    if (mode[0] != 'r') return std::fopen(name.c_str(), mode);
    // Opened without waiting: a FIFO in the file's place that no one writes to would hold the open,
    // and the launch, for ever.
    const int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        refusal = "it is a FIFO or a socket, no file";
        close(descriptor);
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(descriptor, mode);
    if (!file) close(descriptor);
    return file;
}

std::string lastFileError() {
    const char* reason = refusal ? refusal : std::strerror(errno);
    refusal = nullptr;
    return reason;
}

bool readRegularFile(const std::string& name, uint64_t limit, std::string& bytes, std::string& failure) {
    failure.clear();
    // Without O_NONBLOCK a FIFO that no one writes to would hold the open for ever.
    const int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        failure = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        failure = "is not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > limit) {
        failure = "holds " + std::to_string(status.st_size) + " bytes, more than the limit of " + std::to_string(limit);
    } else {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t size = 0;
        // A file that shrank since fstat ends early; one that grew is read as long as it was.
        while (size < bytes.size()) {
            const ssize_t got = read(descriptor, &bytes[size], bytes.size() - size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failure = std::string("cannot be read: ") + std::strerror(errno);
            if (got <= 0) break;
            size += static_cast<size_t>(got);
        }
        bytes.resize(size);
    }
    close(descriptor);
    return failure.empty();
}

bool isDirectory(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool filesIn(const std::string& folder, std::vector<std::string>& names) {
    std::vector<std::string> folders;
    return filesAndFoldersIn(folder, names, folders);
}

bool filesAndFoldersIn(const std::string& folder, std::vector<std::string>& names, std::vector<std::string>& folders) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) return false;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        bool isFolder = entry->d_type == DT_DIR;
        // A link counts as what it leads to, as the VM will open it; a file system that gives no type
        // is asked.
        if (entry->d_type != DT_DIR && entry->d_type != DT_REG) {
            struct stat status{};
            if (stat((folder + "/" + name).c_str(), &status) != 0) continue;
            isFolder = S_ISDIR(status.st_mode);
        }
        if (!isFolder)
            names.push_back(name);
        else if (name != "." && name != "..")
            folders.push_back(name);
    }
    closedir(listing);
    return true;
}

bool pathExists(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0;
}

bool fileStamp(const std::string& path, FileStamp& stamp) {
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return false;
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.modified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

const int64_t kFileTimeUnitsPerSecond = 1000000000;

int64_t fileTimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kFileTimeUnitsPerSecond + now.tv_nsec;
}

bool makeFolders(const std::string& folder) {
    if (isDirectory(folder)) return true;
    const size_t split = folder.find_last_of('/');
    if (split != std::string::npos && split > 0 && !makeFolders(folder.substr(0, split))) return false;
    return mkdir(folder.c_str(), 0777) == 0 || isDirectory(folder);
}

bool createNewFile(const std::string& path) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

bool holdLock(const std::string& path) {
    // The descriptor stays open: the lock is this process's until it ends, however it ends.
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        close(descriptor);
        return false;
    }
    return true;
}

bool isNothingOrRegularFile(const std::string& path) {
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 ? S_ISREG(status.st_mode) : errno == ENOENT;
}

bool renameFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool removeFile(const std::string& path) {
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
           unlink(path.c_str()) == 0;
}

uint64_t freeBytes(const std::string& folder) {
    struct statvfs volume{};
    if (statvfs(folder.c_str(), &volume) != 0) return 0;
    return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::string userCacheFolder() {
    std::string folder;
    if (getEnvironmentVariable("XDG_CACHE_HOME", folder) && !folder.empty() && folder[0] == '/') return folder;
    if (getEnvironmentVariable("HOME", folder) && !folder.empty() && folder[0] == '/') return folder + "/.cache";
    return std::string();
}

}  // namespace platform
