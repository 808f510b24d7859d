// Outputs on POSIX: the VM's stream, and the descriptors the trace writes to unbuffered.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

void findVmStreamFunctions(void*) {}

void writeVmOutput(FILE* vmStream, const char* text, size_t length) {
    // The VM shares this C library, so its stream is the launcher's to use. Flushed at once, as the
    // VM's own unbuffered writes were: the VM may end the process in a way that flushes nothing.
    std::fwrite(text, 1, length, vmStream);
    std::fflush(vmStream);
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
