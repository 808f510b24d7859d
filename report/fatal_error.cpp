#include "report/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/trace.h"

void fatalError(const char* format, ...) {
    constexpr size_t kLongest = 1023;
    // Three bytes past the limit show whether a character runs across it.
    char text[kLongest + 4];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    text[sizeof text - 1] = '\0';  // msvcrt's vsnprintf leaves a cut text unterminated
    text[utf8CutLength(text, kLongest)] = '\0';
    if (tracing()) trace(std::string("message: ") + text);
    platform::showError(text);
    std::exit(1);
}
