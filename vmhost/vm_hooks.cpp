// The JNI hooks the launcher hands the VM, so that a VM that ends the process itself still shows the
// launcher's message and leaves its reasons in the trace. The VM may call them on any of its threads,
// while the launcher's main thread waits in JNI_CreateJavaVM: the abort and exit hooks allocate
// nothing, use no stdio and call nothing that could come back into them.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// Where the VM's creation stands. Once an abort hook has taken it from kCreating to kAborting,
// nothing else of the launch runs: that hook shows the message and ends the process, and every other
// thread that gets here waits for it.
enum CreationState { kCreating, kReturned, kAborting };
std::atomic<int> creation{kCreating};

// JavaVMOption's optionString is no pointer to const.
char kAbortHook[] = "abort";
char kExitHook[] = "exit";
char kPrintHook[] = "vfprintf";

// A line a VM thread has begun to print and not yet ended: HotSpot hands a line over in pieces (its
// log's time, level and tags, then the text, then the line feed), and several threads print at once.
// A fixed table rather than anything allocated, so that the exit and abort hooks can trace what is
// left of each.
struct UnendedLine {
    std::atomic<unsigned long> thread{0};
    std::atomic<size_t> length{0};
    char text[1023];
};
UnendedLine unendedLines[16];

UnendedLine* unendedLineOf(unsigned long thread) {
    for (UnendedLine& line : unendedLines)
        if (line.thread.load() == thread) return &line;
    return nullptr;
}

// A free entry for `thread`; null when every entry is taken, and the piece is then traced as a line
// of its own.
UnendedLine* newUnendedLine(unsigned long thread) {
    for (UnendedLine& line : unendedLines) {
        unsigned long free = 0;
        if (line.thread.compare_exchange_strong(free, thread)) return &line;
    }
    return nullptr;
}

void append(UnendedLine& line, std::string_view piece) {
    const size_t length = line.length.load();
    const size_t taken = std::min(piece.size(), sizeof line.text - length);
    std::memcpy(line.text + length, piece.data(), taken);
    line.length.store(length + taken);
}

std::string_view heldText(const UnendedLine* line) {
    return line ? std::string_view(line->text, line->length.load()) : std::string_view();
}

// One line as the VM printed it, without the CR of a CR LF; an empty one is left out.
void traceVmLine(std::string_view held, std::string_view piece) {
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (piece.empty())
        while (!held.empty() && held.back() == '\r') held.remove_suffix(1);
    if (!held.empty() || !piece.empty()) traceWithoutAllocating({"VM: ", held, piece});
}

// Traces `text` that a thread of the VM printed, one line for each line feed; what follows the last
// one waits for the rest of its line.
void traceVmText(std::string_view text) {
    const unsigned long thread = platform::threadId();
    UnendedLine* line = unendedLineOf(thread);
    while (!text.empty()) {
        const size_t lineFeed = text.find('\n');
        if (lineFeed == std::string_view::npos) {
            if (!line) line = newUnendedLine(thread);
            if (line) append(*line, text);
            if (!line) traceVmLine({}, text);
            return;
        }
        traceVmLine(heldText(line), text.substr(0, lineFeed));
        if (line) {
            line->length.store(0);
            line->thread.store(0);
            line = nullptr;
        }
        text.remove_prefix(lineFeed + 1);
    }
}

// The lines the VM had not ended when it ends the process.
void traceUnendedLines() {
    for (const UnendedLine& line : unendedLines)
        if (line.thread.load() != 0) traceVmLine(heldText(&line), {});
}

// Whether the abort hook has been called.
std::atomic<bool> aborted{false};

// HotSpot calls this hook just before it ends the process: with status 1 when the VM cannot be
// created (a heap it cannot reserve, a class data archive it cannot map), and after the report of a
// crash. Only the first is a failure to start; after a crash the hook returns and the VM ends the
// process its own way.
void JNICALL vmAborts() {
    aborted = true;
    int state = kCreating;
    if (creation.compare_exchange_strong(state, kAborting)) {
        traceUnendedLines();
        traceWithoutAllocating({"the VM ends the process (abort hook) before JNI_CreateJavaVM returned"});
        fatalErrorAtOnce();
    }
    // Another thread aborts at the same time, and that one's message stays up until it is read.
    if (state == kAborting) platform::waitForever();
    traceUnendedLines();
    traceWithoutAllocating({"the VM ends the process (abort hook) after it was created; no message"});
}

void (*exitAction)(int status) = nullptr;
void (*exitStatusAction)(int status) = nullptr;

void JNICALL vmExits(jint status) {
    if (exitAction) exitAction(static_cast<int>(status));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(status));
    traceUnendedLines();
    traceWithoutAllocating({"the VM ends the process (exit hook) with exit status ", digits});
    if (exitStatusAction) exitStatusAction(static_cast<int>(status));
}

// Every line the VM prints passes here once the hook is set: it still goes where the VM would have
// written it, and into the trace, each line marked as the VM's. The format is the VM's, written for
// a C99 printf ("%zu"), which the launcher's own vsnprintf is on every platform.
jint JNICALL vmPrints(FILE* stream, const char* format, va_list arguments) {
    va_list again;
    va_copy(again, arguments);
    char text[2048];
    const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
    size_t length = formatted > 0 ? static_cast<size_t>(formatted) : 0;
    const char* whole = text;
    // A longer text is formatted again, into a block of its size: printing is no crash path (HotSpot
    // writes its crash reports straight to the file descriptor), so it may allocate.
    char* large = length >= sizeof text ? static_cast<char*>(std::malloc(length + 1)) : nullptr;
    if (large) {
        std::vsnprintf(large, length + 1, format, again);
        whole = large;
    } else if (length >= sizeof text) {
        length = sizeof text - 1;
    }
    va_end(again);
    platform::writeVmOutput(stream, whole, length);
    traceVmText(std::string_view(whole, length));
    std::free(large);
    return static_cast<jint>(length);
}

JavaVMOption hook(char* name, void* function) {
    JavaVMOption option{};
    option.optionString = name;
    option.extraInfo = function;
    return option;
}

}  // namespace

std::vector<JavaVMOption> vmHookOptions() {
    prepareFatalErrorAtOnce(message::kErrorCreatingVm);
    std::vector<JavaVMOption> hooks{hook(kAbortHook, reinterpret_cast<void*>(&vmAborts))};
    if (tracing() || exitAction || exitStatusAction) hooks.push_back(hook(kExitHook, reinterpret_cast<void*>(&vmExits)));
    if (!tracing()) return hooks;
    hooks.push_back(hook(kPrintHook, reinterpret_cast<void*>(&vmPrints)));
    std::string names;
    for (const JavaVMOption& option : hooks) names += (names.empty() ? "" : ", ") + std::string(option.optionString);
    trace("VM hooks of the launcher's own, handed over in front of the VM options: " + names);
    return hooks;
}

void setVmExitAction(void (*action)(int status)) { exitAction = action; }

bool vmAborted() { return aborted; }

void setVmExitStatusAction(void (*action)(int status)) { exitStatusAction = action; }

static void (*creationAction)(bool) = nullptr;

void setVmCreationAction(void (*action)(bool created)) { creationAction = action; }

void noteVmCreationReturned(bool created) {
    int state = kCreating;
    if (!creation.compare_exchange_strong(state, kReturned)) platform::waitForever();
    if (creationAction) creationAction(created);
}
