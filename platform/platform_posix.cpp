// POSIX stand-ins for the Windows calls, so that the same launch runs on Linux with a real JDK.
#include "platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

void loadImportsFrom(const std::string&, const std::string&) {}

void* loadLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); }

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void* loadLibraryBoundOnUse(const std::string& path) { return dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL); }

void showError(const char* text) {
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "Error: %s%s", text, length && text[length - 1] == '\n' ? "" : "\n");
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
    DIR* listing = opendir(folder.c_str());
    if (!listing) return false;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (entry->d_type == DT_DIR) continue;
        // A link counts as what it leads to, as the VM will open it; a file system that gives no type
        // is asked.
        struct stat status{};
        if (entry->d_type == DT_REG || (stat((folder + "/" + name).c_str(), &status) == 0 && !S_ISDIR(status.st_mode)))
            names.push_back(name);
    }
    closedir(listing);
    return true;
}

bool pathExists(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0;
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

}  // namespace platform
