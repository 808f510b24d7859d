// What the launch trace learns from a POSIX system.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

unsigned long milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long>(now.tv_sec) * 1000 + static_cast<unsigned long>(now.tv_nsec / 1000000);
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

std::string commandLine() {
    std::string text;
    FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (!file) return text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    // The arguments are NUL-separated there; blanks between them read as a command line.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

std::string libraryLoadFailure(const std::string&) {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
}

bool isDirectory(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat status{};
    return stat(path.c_str(), &status) == 0;
}

FILE* traceFallbackStream() { return stderr; }

}  // namespace platform
