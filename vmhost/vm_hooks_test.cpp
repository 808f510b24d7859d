#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

std::atomic<bool> allocationForbidden{false};

}  // namespace

// Every allocation of this test program passes here, so that a test can show that code it runs
// allocates nothing: one that does ends the process with status 3.
void* operator new(std::size_t size) {
    if (allocationForbidden.load()) {
        static const char kSaid[] = "allocated\n";
        (void)!write(2, kSaid, sizeof kSaid - 1);
        _exit(3);
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace {

using PrintHook = jint(JNICALL*)(FILE*, const char*, va_list);
using AbortHook = void(JNICALL*)();

std::string contents(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The trace's events behind their time and process, the header left out.
std::vector<std::string> events(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    const std::regex event(" *[0-9]+ ms  \\[[0-9]+\\]  (.*)");
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        if (std::regex_match(line, match, event)) lines.push_back(match[1]);
    }
    return lines;
}

std::vector<std::string> vmLines(const std::string& trace) {
    std::vector<std::string> lines;
    for (const std::string& event : events(trace))
        if (event.compare(0, 4, "VM: ") == 0) lines.push_back(event);
    return lines;
}

void* hook(const char* name) {
    for (const JavaVMOption& option : vmHookOptions())
        if (std::strcmp(option.optionString, name) == 0) return option.extraInfo;
    return nullptr;
}

// Prints as the VM does: a format and its arguments, through the hook.
void vmPrints(FILE* stream, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    reinterpret_cast<PrintHook>(hook("vfprintf"))(stream, format, arguments);
    va_end(arguments);
}

// The test's own name in its files: ctest may run the tests of this suite at once, each in a
// process of its own.
std::string testFile(const char* what) {
    return testing::TempDir() + "vm_hooks_" + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           what + ".txt";
}

// Each test starts the trace in a process of its own (a death test) and reads it afterwards.
struct Files {
    std::string trace = testFile("trace");
    std::string console = testFile("console");
    Files() {
        std::remove(trace.c_str());
        std::remove(console.c_str());
        setenv("TRACE_LAUNCHER", trace.c_str(), 1);
    }
    ~Files() {
        unsetenv("TRACE_LAUNCHER");
        std::remove(trace.c_str());
        std::remove(console.c_str());
    }
};

// Lets threads take turns in a fixed order.
struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    int current = 0;
    void take(int turn, void (*step)(FILE*), FILE* stream) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return current == turn; });
        step(stream);
        ++current;
        changed.notify_all();
    }
};

TEST(VmHooks, EachLineTheVmPrintsInPiecesIsOneTraceLineWhateverTheOtherThreadsPrint) {
    Files files;
    EXPECT_EXIT(
        {
            startTrace();
            FILE* console = std::fopen(files.console.c_str(), "w");
            Turns turns;
            // Two threads, each in the middle of a line of its own, as HotSpot's log writes them.
            std::thread first([&] {
                turns.take(0, [](FILE* s) { vmPrints(s, "[%.3fs]", 0.009); vmPrints(s, "[%s]", "info"); }, console);
                turns.take(2, [](FILE* s) { vmPrints(s, " first"); vmPrints(s, "\n"); }, console);
                turns.take(4, [](FILE* s) { vmPrints(s, "two\nlines\r\n\nand a third"); vmPrints(s, "\n"); }, console);
            });
            std::thread second([&] {
                turns.take(1, [](FILE* s) { vmPrints(s, "[0.010s]"); vmPrints(s, "[warning]"); }, console);
                turns.take(3, [](FILE* s) { vmPrints(s, " second\n"); }, console);
            });
            first.join();
            second.join();
            std::fclose(console);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // Where the VM would have written it, as it was handed over.
    EXPECT_EQ("[0.009s][info][0.010s][warning] first\n second\ntwo\nlines\r\n\nand a third\n", contents(files.console));
    // Each line when it ends; an empty one is left out.
    const std::vector<std::string> expected = {"VM: [0.009s][info] first", "VM: [0.010s][warning] second",
                                               "VM: two", "VM: lines", "VM: and a third"};
    EXPECT_EQ(expected, vmLines(contents(files.trace)));
}

TEST(VmHooks, ALongTextReachesTheStreamWhole) {
    Files files;
    const std::string longText(3000, 'x');
    EXPECT_EXIT(
        {
            startTrace();
            FILE* console = std::fopen(files.console.c_str(), "w");
            vmPrints(console, "Unrecognized VM option '%s'\n", longText.c_str());
            vmPrints(console, "%s", "Error: Could not create the Java Virtual Machine.\n");
            std::fclose(console);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ("Unrecognized VM option '" + longText + "'\nError: Could not create the Java Virtual Machine.\n",
              contents(files.console));
    const std::vector<std::string> lines = vmLines(contents(files.trace));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(("VM: Unrecognized VM option '" + longText).substr(0, 1023), lines[0]);
    EXPECT_EQ("VM: Error: Could not create the Java Virtual Machine.", lines[1]);
}

TEST(VmHooks, AnAbortDuringCreationShowsTheMessageWithoutAllocating) {
    Files files;
    EXPECT_EXIT(
        {
            startTrace();
            auto abortHook = reinterpret_cast<AbortHook>(hook("abort"));
            FILE* console = std::fopen(files.console.c_str(), "w");
            vmPrints(console, "a line the VM did not end");
            // As inside HotSpot's crash handler, where the heap may be what failed.
            allocationForbidden = true;
            abortHook();
        },
        testing::ExitedWithCode(1), "^Error: Error creating VM\n$");
    const std::vector<std::string> expected = {
        "VM: a line the VM did not end",
        "the VM ends the process (abort hook) before JNI_CreateJavaVM returned",
        "message: Error creating VM",
    };
    const std::vector<std::string> all = events(contents(files.trace));
    ASSERT_GE(all.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(all.end() - expected.size(), all.end()));
}

}  // namespace
