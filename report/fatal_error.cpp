#include "report/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "report/trace.h"

void fatalError(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    text[sizeof text - 1] = '\0';  // msvcrt's vsnprintf leaves a cut text unterminated
    if (tracing()) trace(std::string("message: ") + text);
    platform::showError(text);
    std::exit(1);
}
