// Processes, threads and the environment on POSIX.
#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/unicode.h"

namespace platform {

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

// What each start of this executable gets: the environment the launch was started with and the launcher's own
// changes, not the VM's or its libraries' (the JDK's AWT sets GDK_BACKEND=x11), as a start script's loop would.
std::vector<std::string> launchEnvironment = [] {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
    return variables;
}();

bool noteVariable(const std::string& name, const char* value) {
    const auto same = [&](const std::string& variable) { return variable.compare(0, name.size() + 1, name + "=") == 0; };
    launchEnvironment.erase(std::remove_if(launchEnvironment.begin(), launchEnvironment.end(), same), launchEnvironment.end());
    if (value) launchEnvironment.push_back(name + "=" + value);
    return true;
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

const bool kVariableNamesIgnoreCase = false;

bool getEnvironmentVariable(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (!text) return false;
    value = text;
    return true;
}

bool isEnvironmentVariableDefined(const char* name) { return std::getenv(name) != nullptr; }

bool setEnvironmentVariable(const char* name, const std::string& value) {
    return setenv(name, value.c_str(), 1) == 0 && noteVariable(name, value.c_str());
}

bool removeEnvironmentVariable(const char* name) { return unsetenv(name) == 0 && noteVariable(name, nullptr); }

void endProcessAtOnce(int status) { _exit(status); }

unsigned long threadId() { return static_cast<unsigned long>(pthread_self()); }

void waitForever() {
    for (;;) pause();
}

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
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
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
    std::vector<char*> argv, environment;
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
    for (std::string& variable : launchEnvironment) line.environment.push_back(variable.data());
    line.environment.push_back(nullptr);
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

// In a child of fork: becomes this executable in `folder`, or writes one byte on `report` to say it
// could not. Only calls that are safe between fork and exec in a process of many threads. The
// VM's files and sockets (a server socket the application would bind again) stay behind.
[[noreturn]] void becomeThisExecutable(const CommandLine& line, const std::string& folder, int report) {
    dup2(report, 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    if (chdir(folder.c_str()) == 0) execve(line.self.c_str(), line.argv.data(), line.environment.data());
    const char failed = 1;
    (void)!write(3, &failed, 1);
    _exit(127);
}

// The flag of close_range that marks rather than closes, for C libraries whose headers lack it.
constexpr unsigned kCloseRangeOnExec = 1u << 2;

// A descriptor above the standard streams that whoever started the launch passed it (a socket systemd
// hands over, a pipe of a script's), and the file it is open on.
struct PassedDescriptor {
    int number;
    dev_t device;
    ino_t inode;
};

std::vector<PassedDescriptor> notePassedDescriptors() {
    std::vector<PassedDescriptor> passed;
    DIR* open = opendir("/proc/self/fd");
    if (!open) return passed;
    while (const dirent* entry = readdir(open)) {
        const int descriptor = std::atoi(entry->d_name);
        struct stat file{};
        if (descriptor > 2 && descriptor != dirfd(open) && fstat(descriptor, &file) == 0)
            passed.push_back({descriptor, file.st_dev, file.st_ino});
    }
    closedir(open);
    return passed;
}

// Noted before main, before the launch or the VM opens anything: a start again keeps these, as a start
// script's loop would, and nothing the run that ended opened.
const std::vector<PassedDescriptor> passedDescriptors = notePassedDescriptors();

// Keeps each passed descriptor that is still open on the same file; one the application closed and
// whose number something of its own then took is not the caller's any more.
void keepPassedDescriptorsOnExec() {
    for (const PassedDescriptor& descriptor : passedDescriptors) {
        struct stat file{};
        if (fstat(descriptor.number, &file) == 0 && file.st_dev == descriptor.device && file.st_ino == descriptor.inode)
            fcntl(descriptor.number, F_SETFD, 0);
    }
}

// Marks every descriptor above the standard streams close-on-exec. Marked, not closed: the VM's
// threads run on until the exec ends them, and a number closed under one of them could be taken by
// another's open and outlive the exec.
void closeAboveStandardStreamsOnExec() {
    if (syscall(SYS_close_range, 3u, ~0u, kCloseRangeOnExec) == 0) return;
    // Linux before 5.11 lacks the flag (before 5.9 the call): /proc lists what is open.
    if (DIR* open = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(open)) {
            const int descriptor = std::atoi(entry->d_name);
            if (descriptor > 2 && descriptor != dirfd(open)) fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        }
        closedir(open);
        return;
    }
    rlimit limit{};
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t descriptor = 3; descriptor < last; ++descriptor) fcntl(static_cast<int>(descriptor), F_SETFD, FD_CLOEXEC);
}

}  // namespace

const bool kRestartTakesThisProcessPlace = true;

std::string makeRestartSign() { return std::string(); }
void giveRestartSign(const std::string&) {}
bool takeRestartSign() { return false; }

int restartThisExecutable(const std::string& folder) {
    CommandLine line;
    if (!readCommandLine(line) || !changeDirectory(folder)) return -1;
    closeAboveStandardStreamsOnExec();
    keepPassedDescriptorsOnExec();
    // The signals the VM blocks on this thread would stay blocked in the new run.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(line.self.c_str(), line.argv.data(), line.environment.data());
    return -1;
}

namespace {

// Starts this executable again in `folder` as a child of this process, with its standard streams
// leading nowhere when `quiet`. The child's id; -1 when it cannot be started or cannot become the
// executable (then it has ended and been waited for).
pid_t startThisExecutable(const std::string& folder, bool quiet) {
    CommandLine line;
    if (!readCommandLine(line)) return -1;
    // The child says on this pipe when it could not become the executable; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    sigset_t none;
    sigemptyset(&none);
    const pid_t child = fork();
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (quiet) {
            const int nothing = open("/dev/null", O_RDWR);
            for (int stream = 0; stream < 3; ++stream) dup2(nothing, stream);
        }
        becomeThisExecutable(line, folder, report[1]);
    }
    close(report[1]);
    char failed = 0;
    const bool execFailed = readAll(report[0], &failed, 1);
    close(report[0]);
    if (child < 0) return -1;
    if (execFailed) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return child;
}

int exitStatusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

int runAgain(const std::string& folder) {
    const pid_t child = startThisExecutable(folder, false);
    if (child < 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return exitStatusOf(status);
}

int runAgainInBackground(const std::string& folder, unsigned long mostMilliseconds) {
    const pid_t child = startThisExecutable(folder, true);
    if (child < 0) return -1;
    int status = 0;
    const unsigned long start = milliseconds();
    pid_t ended;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && milliseconds() - start < mostMilliseconds) sleepFor(20);
    if (ended == 0) {
        // A stopped process ends by SIGKILL too.
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return ended < 0 ? -1 : exitStatusOf(status);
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
        becomeThisExecutable(line, folder, report[1]);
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
