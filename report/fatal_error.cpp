#include "report/fatal_error.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/trace.h"

namespace {

// The thread that shows the one message; 0 before any.
std::atomic<unsigned long> showingThread{0};
const char* preparedText = "";
bool shown = true;
bool withoutWaiting = false;

// The first fatal error shows its message. One met again on that thread (an allocation failing
// inside it, whose handler calls fatalError; an exit handler) ends the process at once with status
// 1 instead of recursing or showing a second box. One met on another thread (the VM's abort on a
// thread of its own) waits, so that the first message stays up until it is read and that thread
// ends the process.
void takeTheMessage() {
    unsigned long none = 0;
    const unsigned long self = platform::threadId();
    if (showingThread.compare_exchange_strong(none, self)) return;
    if (none == self) platform::endProcessAtOnce(1);
    platform::waitForever();
}

constexpr size_t kLongest = 1023;
// Three bytes past the limit show whether a character runs across it.
using MessageText = char[kLongest + 4];

void format(MessageText& text, const char* format, va_list arguments) {
    std::vsnprintf(text, sizeof text, format, arguments);
    text[sizeof text - 1] = '\0';  // msvcrt's vsnprintf leaves a cut text unterminated
    text[utf8CutLength(text, kLongest)] = '\0';
}

// Formats a message, cuts it to the limit and shows it as the launch's one message.
void showFormatted(const char* format, va_list arguments) {
    MessageText text;
    ::format(text, format, arguments);
    takeTheMessage();
    if (tracing()) trace(std::string("message: ") + text);
    if (shown) (withoutWaiting ? platform::showErrorWithoutWaiting : platform::showError)(text);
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

void showInformation(const char* format, ...) {
    MessageText text;
    va_list arguments;
    va_start(arguments, format);
    ::format(text, format, arguments);
    va_end(arguments);
    if (tracing()) trace(text);
    if (shown && (platform::hasConsole() || !tracing())) platform::showInformation(text);
}

void prepareFatalErrorAtOnce(const char* text) {
    preparedText = text;
    platform::prepareError(text);
}

void fatalErrorAtOnce() {
    takeTheMessage();
    std::string_view text(preparedText);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    traceWithoutAllocating({"message: ", text});
    if (shown) (withoutWaiting ? platform::showPreparedErrorWithoutWaiting : platform::showPreparedError)();
    platform::endProcessAtOnce(1);
}

void showFailuresWithoutWaiting() { withoutWaiting = true; }

void showNoMessages() { shown = false; }

void showMessages() { shown = true; }
