// POSIX stand-ins for the Windows calls, so that the same launch runs on Linux with a real JDK.
#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/unicode.h"

namespace platform {

const char kVmLibraryName[] = "libjvm.so";
const char kSplashLibraryName[] = "libsplashscreen.so";
const char kDirectorySeparator = '/';
const char kSearchPathVariable[] = "PATH";
const char kSearchPathSeparator = ':';

namespace {

std::string readWholeFile(const char* name) {
    std::string text;
    FILE* file = std::fopen(name, "rb");
    if (!file) return text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

}  // namespace

std::vector<std::u16string> commandLineArguments() {
    // /proc keeps argv exactly as the parent passed it, so no entry point has to hand it over.
    const std::string all = readWholeFile("/proc/self/cmdline");
    std::vector<std::u16string> arguments;
    size_t start = all.find('\0');  // skips the program name
    while (start != std::string::npos && start + 1 < all.size()) {
        size_t end = all.find('\0', start + 1);
        if (end == std::string::npos) end = all.size();
        arguments.push_back(utf8ToUtf16(all.substr(start + 1, end - start - 1)));
        start = end;
    }
    return arguments;
}

void attachParentConsole() {}

bool hasConsole() { return true; }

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

const bool kVariableNamesIgnoreCase = false;

bool isFullPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool getEnvironmentVariable(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (!text) return false;
    value = text;
    return true;
}

bool isEnvironmentVariableDefined(const char* name) { return std::getenv(name) != nullptr; }

bool setEnvironmentVariable(const char* name, const std::string& value) {
    return setenv(name, value.c_str(), 1) == 0;
}

bool removeEnvironmentVariable(const char* name) { return unsetenv(name) == 0; }

FILE* openFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

std::string lastFileError() { return std::strerror(errno); }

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

std::string ansiToUtf8(std::string text) { return text; }

std::string ansiCodePage() { return "UTF-8"; }

std::string toVmOptionEncoding(const std::string& text) { return text; }

std::string charactersLostInVmOptions(const std::string&) { return std::string(); }

std::string spellableInVmOptions(const std::string& path) { return path; }

std::string spellableInPathList(const std::string& path) { return path; }

// dlopen takes full paths here; the working directory is searched only by a relative name.
void keepWorkingDirectoryOutOfLibrarySearch() {}

void loadImportsFrom(const std::string&, const std::string&) {}

void* loadLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); }

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void* loadLibraryBoundOnUse(const std::string& path) { return dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL); }

void showError(const char* text) {
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "Error: %s%s", text, length && text[length - 1] == '\n' ? "" : "\n");
    std::fflush(stderr);
}

void showInformation(const char* text) {
    const size_t length = strnlen(text, 1023);
    std::fprintf(stderr, "%.*s%s", static_cast<int>(length), text, length && text[length - 1] == '\n' ? "" : "\n");
    std::fflush(stderr);
}

namespace {
// "Error: <text>\n", as showError writes it.
char preparedError[8 + 1023 + 2];
size_t preparedErrorLength = 0;
}  // namespace

void prepareError(const char* text) {
    const size_t length = strnlen(text, 1023);
    const bool ended = length && text[length - 1] == '\n';
    std::memcpy(preparedError, "Error: ", 7);
    std::memcpy(preparedError + 7, text, length);
    preparedErrorLength = 7 + length;
    if (!ended) preparedError[preparedErrorLength++] = '\n';
}

void showPreparedError() {
    for (size_t written = 0; written < preparedErrorLength;) {
        const ssize_t n = write(STDERR_FILENO, preparedError + written, preparedErrorLength - written);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) written += static_cast<size_t>(n);
    }
}

void endProcessAtOnce(int status) { _exit(status); }

unsigned long threadId() { return static_cast<unsigned long>(pthread_self()); }

void waitForever() {
    for (;;) pause();
}

void findVmStreamFunctions(void*) {}

void writeVmOutput(FILE* vmStream, const char* text, size_t length) {
    // The VM shares this C library, so its stream is the launcher's to use. Flushed at once, as the
    // VM's own unbuffered writes were: the VM may end the process in a way that flushes nothing.
    std::fwrite(text, 1, length, vmStream);
    std::fflush(vmStream);
}

// --- what the launch trace reports

unsigned long milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(now.tv_sec) * 1000 + static_cast<unsigned long>(now.tv_nsec / 1000000);
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

std::string commandLine() {
    std::string text = readWholeFile("/proc/self/cmdline");
    // The arguments are NUL-separated there; blanks between them read as a command line.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

std::string libraryLoadFailure(const std::string&, const std::string&) {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The descriptor stays open: the lock is this process's until it ends, however it ends.
        const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        const bool link = descriptor < 0 && errno == ELOOP;
        struct stat status{};
        const bool regular = descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
        if (regular && status.st_uid == geteuid() && flock(descriptor, LOCK_EX | LOCK_NB) == 0) return true;
        if (descriptor >= 0) close(descriptor);
        // A link or a FIFO in the lock's place, which no process can lock, would keep every maker out
        // for good; the folder is this user's alone, so it goes, and the lock is made again once.
        if (!(link || (descriptor >= 0 && !regular)) || unlink(path.c_str()) != 0) return false;
    }
    return false;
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

namespace {

// Why a file or folder of the given status is not this user's alone; empty when it is.
std::string foreignOwnership(const struct stat& status) {
    char text[64];
    if (status.st_uid != geteuid())
        std::snprintf(text, sizeof text, "belongs to another user (uid %lu)", static_cast<unsigned long>(status.st_uid));
    else if (status.st_mode & 022)
        std::snprintf(text, sizeof text, "may be written by others (mode %03o)", static_cast<unsigned>(status.st_mode & 0777));
    else
        text[0] = '\0';
    return text;
}

}  // namespace

namespace {

// Why a folder above `path` would let someone else move `path` away and put another in its place;
// empty when none would. Each must be this user's or the system's and open to others only with the
// sticky bit (/tmp), which keeps them from moving what is not theirs; a link among them must be this
// user's or the system's too, or its owner could point it elsewhere. One that does not exist yet is
// passed over; one that cannot be asked ends the walk, for the steps after it to tell.
std::string foreignAbove(const std::string& path) {
    char text[80];
    for (std::string above = path; above != "/";) {
        const size_t up = above.find_last_of('/');
        above = up == 0 || up == std::string::npos ? "/" : above.substr(0, up);
        struct stat status{};
        if (lstat(above.c_str(), &status) != 0) {
            if (errno != ENOENT) break;
            continue;
        }
        if (status.st_uid != geteuid() && status.st_uid != 0) {
            std::snprintf(text, sizeof text, ", which belongs to another user (uid %lu)", static_cast<unsigned long>(status.st_uid));
            return (S_ISLNK(status.st_mode) ? "lies under the link " : "lies in ") + above + text;
        }
        if (!S_ISLNK(status.st_mode) && (status.st_mode & 022) && !(status.st_mode & S_ISVTX))
            return "lies in " + above + ", which others may write";
    }
    return std::string();
}

}  // namespace

bool makePrivateFolder(const std::string& folder, std::string& failure) {
    // Asked before anything is made in them, so that nothing is made in another user's folder.
    failure = foreignAbove(folder);
    if (!failure.empty()) return false;
    // Missing folders above are made closed to writes by others whatever the umask (002 would open
    // them to the group), so that the next start trusts them too.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) break;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = std::string("cannot be made: ") + std::strerror(errno);
        return false;
    }
    // Asked again now that they all exist, one made by someone else meanwhile among them, and the
    // folders that the links among them lead to.
    failure = foreignAbove(folder);
    char* real = failure.empty() ? realpath(folder.c_str(), nullptr) : nullptr;
    if (real) {
        failure = foreignAbove(real);
        std::free(real);
    }
    if (!failure.empty()) return false;
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        failure = errno == ENOTDIR || errno == ELOOP ? "is a link or no folder" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat status{};
    failure = fstat(descriptor, &status) != 0 ? std::string("cannot be asked: ") + std::strerror(errno) : foreignOwnership(status);
    close(descriptor);
    return failure.empty();
}

bool readPrivateFileHead(const std::string& path, size_t length, uint64_t& size, std::string& head, std::string& failure) {
    // O_NONBLOCK: a FIFO in the file's place would otherwise hold the open until someone writes to it.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        failure = errno == ELOOP ? "is a link" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        failure = "is not a regular file";
    } else {
        failure = foreignOwnership(status);
    }
    if (failure.empty()) {
        size = static_cast<uint64_t>(status.st_size);
        head.resize(std::min<uint64_t>(length, size));
        size_t got = 0;
        while (got < head.size()) {
            const ssize_t read = pread(descriptor, &head[got], head.size() - got, static_cast<off_t>(got));
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) break;
            got += static_cast<size_t>(read);
        }
        head.resize(got);
    }
    close(descriptor);
    return failure.empty();
}

bool sealFile(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status{};
    // A umask of 002 leaves what the VM writes open to the user's group.
    const bool sealed = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                        fchmod(descriptor, status.st_mode & 0755) == 0 && fsync(descriptor) == 0;
    close(descriptor);
    return sealed;
}

bool processRuns(unsigned long id) {
    const pid_t process = static_cast<pid_t>(id);
    if (process <= 0 || static_cast<unsigned long>(process) != id) return false;
    if (kill(process, 0) != 0 && errno == ESRCH) return false;
    // A process that has ended stays a zombie until its parent reaps it, which an init of a
    // container may never do: it runs no more.
    const std::string status = readWholeFile(("/proc/" + std::to_string(id) + "/stat").c_str());
    const size_t end = status.rfind(')');
    return end == std::string::npos || end + 2 >= status.size() || (status[end + 2] != 'Z' && status[end + 2] != 'X');
}

Output openAppendFile(const std::string& name) {
    // Read as well, for fileStart. O_NONBLOCK keeps a FIFO from holding the open until a reader comes.
    const int descriptor = open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor < 0) return kNoOutput;
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return kNoOutput;
    }
    return descriptor;
}

std::string fileStart(Output output, size_t length) {
    std::string start(length, '\0');
    ssize_t got;
    while ((got = pread(static_cast<int>(output), &start[0], length, 0)) < 0 && errno == EINTR) {
    }
    start.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return start;
}

void closeOutput(Output output) { close(static_cast<int>(output)); }

Output traceFallbackOutput() { return STDERR_FILENO; }

void writeOutput(Output output, std::string_view text) {
    // A write to a regular file opened for appending is whole; a pipe or terminal may take part of it.
    while (!text.empty()) {
        const ssize_t written = write(static_cast<int>(output), text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

// --- one running instance per executable and user

std::string pathIdentity(const std::string& path) { return path; }

namespace {

// A folder only this user can enter: the runtime folder the session gives, else one of its own under
// /tmp, else (where another user made that one first) one under the user's home. Each is taken only
// when it is a real folder (no link), owned by this user and closed to everyone else, so that no one
// else can place or replace the socket in it. Empty, with why in `failure`, when there is none.
std::string privateFolder(std::string& failure) {
    const uid_t user = geteuid();
    auto isPrivate = [user](const std::string& folder) {
        struct stat status{};
        return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user &&
               (status.st_mode & 077) == 0;
    };
    // The variable may be another user's: runuser and su keep the environment.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isPrivate(runtime)) return runtime;
    const std::string own = "/tmp/launcher-" + std::to_string(user);
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = "cannot make " + own + ": " + std::strerror(errno);
        return std::string();
    }
    if (isPrivate(own)) return own;
    failure = own + " is not a folder of this user's that only this user can enter";
    // The home of the user database, not $HOME, which su and runuser may keep from another user.
    const passwd* entry = getpwuid(user);
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return std::string();
    const std::string home = std::string(entry->pw_dir) + "/.launcher";
    if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
        failure += "; cannot make " + home + ": " + std::strerror(errno);
        return std::string();
    }
    if (isPrivate(home)) return home;
    failure += "; nor is " + home;
    return std::string();
}

// Held for the process's life by the first instance; the system lets go of it however the process
// ends, which leaves nothing stale behind.
int instanceLock = -1;
std::string instanceSocket;

bool peerIsThisUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Waits until the connection can be read or written, or the deadline passes.
bool ready(int connection, short events, unsigned long deadline) {
    for (;;) {
        const unsigned long now = milliseconds();
        if (now >= deadline) return false;
        pollfd wanted{connection, events, 0};
        const int got = poll(&wanted, 1, static_cast<int>(deadline - now));
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

}  // namespace

InstanceClaim claimInstance(const std::string& name, unsigned long deadline) {
    InstanceClaim claim;
    const std::string folder = privateFolder(claim.failure);
    if (folder.empty()) return claim;
    claim.place = folder + "/" + name + ".socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (claim.place.size() >= sizeof address.sun_path) {
        claim.failure = "the socket's path " + claim.place + " is too long";
        return claim;
    }
    std::memcpy(address.sun_path, claim.place.c_str(), claim.place.size() + 1);
    const std::string lockPath = folder + "/" + name + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        claim.failure = "cannot open " + lockPath + ": " + std::strerror(errno);
        return claim;
    }
    // The first takes the lock and then binds; a later start that comes in between finds no socket
    // yet and tries again, as it does when the first's backlog is full.
    for (;;) {
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            unlink(claim.place.c_str());
            const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener, SOMAXCONN) != 0) {
                claim.failure = "cannot listen at " + claim.place + ": " + std::strerror(errno);
                if (listener >= 0) close(listener);
                close(lock);
                return claim;
            }
            instanceLock = lock;
            instanceSocket = claim.place;
            claim.role = InstanceClaim::kFirst;
            claim.connection = listener;
            return claim;
        }
        const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connection >= 0 && connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (peerIsThisUser(connection)) {
                close(lock);
                claim.role = InstanceClaim::kLater;
                claim.connection = connection;
                return claim;
            }
            claim.failure = "the process listening at " + claim.place + " is another user's";
        }
        if (connection >= 0) close(connection);
        if (milliseconds() >= deadline || !claim.failure.empty()) {
            if (claim.failure.empty()) claim.failure = "no running instance listens at " + claim.place;
            close(lock);
            return claim;
        }
        usleep(2000);
    }
}

void releaseInstance(InstanceClaim& claim) {
    if (claim.role != InstanceClaim::kFirst) return;
    // The socket goes before the lock, so that the next first start finds neither.
    unlink(instanceSocket.c_str());
    shutdown(static_cast<int>(claim.connection), SHUT_RDWR);
    close(static_cast<int>(claim.connection));
    close(instanceLock);
    instanceLock = -1;
    claim.role = InstanceClaim::kUnclaimed;
    claim.connection = kNoConnection;
}

Connection acceptHandOver(Connection listener, std::string& refused) {
    refused.clear();
    for (;;) {
        const int connection = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            if (peerIsThisUser(connection)) return connection;
            close(connection);
            refused = "refused a connection of another user";
            return kNoConnection;
        }
        if (errno != EINTR && errno != ECONNABORTED) return kNoConnection;
    }
}

bool sendBytes(Connection connection, const char* bytes, size_t length, unsigned long deadline) {
    while (length > 0) {
        const ssize_t sent = send(static_cast<int>(connection), bytes, length, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EINTR && (errno != EAGAIN || !ready(static_cast<int>(connection), POLLOUT, deadline))) {
            return false;
        }
    }
    return true;
}

bool receiveBytes(Connection connection, char* bytes, size_t length, unsigned long deadline) {
    while (length > 0) {
        const ssize_t got = recv(static_cast<int>(connection), bytes, length, 0);
        if (got == 0) return false;
        if (got > 0) {
            bytes += got;
            length -= static_cast<size_t>(got);
        } else if (errno != EINTR && (errno != EAGAIN || !ready(static_cast<int>(connection), POLLIN, deadline))) {
            return false;
        }
    }
    return true;
}

void closeConnection(Connection connection) { close(static_cast<int>(connection)); }

void allowForegroundOfPeer(Connection) {}

bool startThread(void (*run)(void*), void* argument) {
    struct Start {
        void (*run)(void*);
        void* argument;
    };
    Start* start = new Start{run, argument};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* given) -> void* {
            Start start = *static_cast<Start*>(given);
            delete static_cast<Start*>(given);
            start.run(start.argument);
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attributes);
    if (made != 0) delete start;
    return made == 0;
}

namespace {

// This executable's path and the arguments it was given, ready for execv: built before a fork, after
// which a process of many threads may allocate nothing.
struct CommandLine {
    std::string all, self;
    std::vector<char*> argv;
};

bool readCommandLine(CommandLine& line) {
    // /proc keeps argv exactly as this process got it, bytes that are no UTF-8 included.
    line.all = readWholeFile("/proc/self/cmdline");
    for (size_t start = 0; start < line.all.size();) {
        line.argv.push_back(&line.all[start]);
        const size_t end = line.all.find('\0', start);
        start = end == std::string::npos ? line.all.size() : end + 1;
    }
    if (line.argv.empty()) return false;
    line.argv.push_back(nullptr);
    // An update that put a new file in the executable's place leaves /proc naming the old one
    // "<path> (deleted)": the path itself is the new one's.
    line.self = executablePath();
    constexpr std::string_view kDeleted = " (deleted)";
    if (line.self.size() > kDeleted.size() &&
        line.self.compare(line.self.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        line.self.resize(line.self.size() - kDeleted.size());
    return true;
}

// Reads exactly `size` bytes; false when the pipe ends first.
bool readAll(int descriptor, void* into, size_t size) {
    char* at = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = read(descriptor, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

int runAgain(const std::string& folder) {
    CommandLine line;
    if (!readCommandLine(line)) return -1;
    // The child says on this pipe when it could not become the executable; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    sigset_t none;
    sigemptyset(&none);
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec in a process of many threads. The VM's
        // files and sockets (a server socket the application would bind again) stay behind.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(report[1], 3);
        fcntl(3, F_SETFD, FD_CLOEXEC);
        syscall(SYS_close_range, 4u, ~0u, 0u);
        if (chdir(folder.c_str()) == 0) execv(line.self.c_str(), line.argv.data());
        const char failed = 1;
        (void)!write(3, &failed, 1);
        _exit(127);
    }
    close(report[1]);
    char failed = 0;
    ssize_t got;
    while ((got = read(report[0], &failed, 1)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (child < 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (got == 1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool startInBackground(const std::string& folder, unsigned long& process) {
    CommandLine line;
    if (!readCommandLine(line)) return false;
    // The child starts the grandchild, which no one waits for and init takes, and writes its number
    // here; the grandchild writes one byte more when it could not become the executable.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    sigset_t none;
    sigemptyset(&none);
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec in a process of many threads.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0) {
            (void)!write(report[1], &grandchild, sizeof grandchild);
            _exit(0);
        }
        const int nothing = open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3; ++stream) dup2(nothing, stream);
        dup2(report[1], 3);
        fcntl(3, F_SETFD, FD_CLOEXEC);
        syscall(SYS_close_range, 4u, ~0u, 0u);
        if (chdir(folder.c_str()) == 0) execv(line.self.c_str(), line.argv.data());
        const char failed = 1;
        (void)!write(3, &failed, 1);
        _exit(127);
    }
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return false;
    }
    pid_t started = -1;
    char failed = 0;
    const bool told = readAll(report[0], &started, sizeof started) && started > 0;
    const bool execFailed = told && readAll(report[0], &failed, 1);
    close(report[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!told || execFailed) return false;
    process = static_cast<unsigned long>(started);
    return true;
}

void lowerPriority() { setpriority(PRIO_PROCESS, 0, 19); }

void sleepFor(unsigned long milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
