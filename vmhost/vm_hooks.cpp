// The JNI hooks the launcher hands the VM, so that a VM that ends the process itself still shows the
// launcher's message and leaves its reasons in the trace. The VM may call them on any of its threads,
// while the launcher's main thread waits in JNI_CreateJavaVM: they allocate nothing and call nothing
// that could come back into them.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

std::atomic<bool> creationReturned{false};

// JavaVMOption's optionString is no pointer to const.
char kAbortHook[] = "abort";
char kExitHook[] = "exit";
char kPrintHook[] = "vfprintf";

// HotSpot calls this hook just before it ends the process: with status 1 when the VM cannot be
// created (a heap it cannot reserve, a class data archive it cannot map), and after the report of a
// crash. Only the first is a failure to start; after a crash the hook returns and the VM ends the
// process its own way.
void JNICALL vmAborts() {
    if (!creationReturned.load()) {
        traceWithoutAllocating({"the VM ends the process (abort hook) before JNI_CreateJavaVM returned"});
        fatalErrorAtOnce(message::kErrorCreatingVm);
    }
    traceWithoutAllocating({"the VM ends the process (abort hook) after it was created; no message"});
}

void JNICALL vmExits(jint status) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(status));
    traceWithoutAllocating({"the VM ends the process (exit hook) with exit status ", digits});
}

// Every line the VM prints passes here once the hook is set: it still goes where the VM would have
// written it, and into the trace, each line marked as the VM's.
jint JNICALL vmPrints(FILE* stream, const char* format, va_list arguments) {
    char text[2048];
    text[0] = '\0';
    const int formatted = std::vsnprintf(text, sizeof text, format, arguments);
    // msvcrt's vsnprintf gives -1 for a cut text and leaves it unterminated.
    text[sizeof text - 1] = '\0';
    const size_t length =
        formatted >= 0 && static_cast<size_t>(formatted) < sizeof text ? static_cast<size_t>(formatted) : std::strlen(text);
    platform::writeVmOutput(stream, text, length);
    std::string_view rest(text, length);
    while (!rest.empty()) {
        const size_t lineFeed = rest.find('\n');
        std::string_view line = rest.substr(0, lineFeed);
        rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) traceWithoutAllocating({"VM: ", line});
    }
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
    std::vector<JavaVMOption> hooks{hook(kAbortHook, reinterpret_cast<void*>(&vmAborts))};
    if (!tracing()) return hooks;
    hooks.push_back(hook(kExitHook, reinterpret_cast<void*>(&vmExits)));
    hooks.push_back(hook(kPrintHook, reinterpret_cast<void*>(&vmPrints)));
    std::string names;
    for (const JavaVMOption& option : hooks) names += (names.empty() ? "" : ", ") + std::string(option.optionString);
    trace("VM hooks of the launcher's own, handed over in front of the VM options: " + names);
    return hooks;
}

void noteVmCreationReturned() { creationReturned.store(true); }
