// How the launcher meets its user on POSIX: standard error, which it always has.
#include "platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

void attachParentConsole() {}

bool hasConsole() { return true; }

void showError(const char* text) {
    const size_t length = std::strlen(text);
    std::fprintf(stderr, "Error: %s%s", text, length && text[length - 1] == '\n' ? "" : "\n");
    std::fflush(stderr);
}

void showErrorWithoutWaiting(const char* text) { showError(text); }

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

void showPreparedErrorWithoutWaiting() { showPreparedError(); }

void showPreparedError() {
    for (size_t written = 0; written < preparedErrorLength;) {
        const ssize_t n = write(STDERR_FILENO, preparedError + written, preparedErrorLength - written);
        if (n <= 0 && errno != EINTR) return;
        if (n > 0) written += static_cast<size_t>(n);
    }
}

}  // namespace platform
