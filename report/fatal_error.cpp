#include "report/fatal_error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/trace.h"

namespace {

std::atomic<bool> ending{false};

// A fatal error met while one is on its way (an allocation failing inside it, whose handler calls
// fatalError; an exit handler; the VM's abort on another thread) ends the process at once with
// status 1 instead of recursing or showing a second box.
void traceAndShow(const char* text) {
    if (ending.exchange(true)) platform::endProcessAtOnce(1);
    if (tracing()) trace(std::string("message: ") + text);
    platform::showError(text);
}

// Formats a message, cuts it to the limit and shows it.
void showFormatted(const char* format, va_list arguments) {
    constexpr size_t kLongest = 1023;
    // Three bytes past the limit show whether a character runs across it.
    char text[kLongest + 4];
    std::vsnprintf(text, sizeof text, format, arguments);
    text[sizeof text - 1] = '\0';  // msvcrt's vsnprintf leaves a cut text unterminated
    text[utf8CutLength(text, kLongest)] = '\0';
    traceAndShow(text);
}

}  // namespace

void fatalError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    showFormatted(format, arguments);
    va_end(arguments);
    std::exit(1);
}

void showErrorMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    showFormatted(format, arguments);
    va_end(arguments);
}

void fatalErrorAtOnce(const char* text) {
    traceAndShow(text);
    platform::endProcessAtOnce(1);
}
