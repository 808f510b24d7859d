/*
 * Checks the launch trace from outside: child processes start it, write events and exit, and the
 * parent then reads the trace file or the captured standard error. TRACE_LAUNCHER is set in the
 * parent before each child starts, which inherits it, and is removed afterwards so that no later
 * test sees it. Because times and process ids differ from run to run, file contents are compared
 * only after events() has taken them off.
 */
#include "report/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string contents(const std::string& name) {
    // Binary mode keeps carriage returns as written. A file that cannot be opened gives an empty
    // string.
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Calls startTrace in the test process itself, which is possible because it returns before it
// opens an output in both cases.
TEST(Trace, IsOffWithoutTheVariableAndWhenItIsEmpty) {
    unsetenv("TRACE_LAUNCHER");
    startTrace();
    EXPECT_FALSE(tracing());
    setenv("TRACE_LAUNCHER", "", 1);
    startTrace();
    EXPECT_FALSE(tracing());
}

// The lines of a trace with each event's time and process taken off; a line that is no header and
// lacks either stays as it is, so that a comparison shows it. The process must be the one that the
// header of its run names.
std::vector<std::string> events(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    const std::regex header("==== launcher trace, .* UTC, process ([0-9]+)");
    const std::regex event(" *[0-9]+ ms  \\[([0-9]+)\\]  (.*)");
    std::string process;
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        // Copied out at once, since the next regex_match overwrites match. Until a header is seen,
        // process is empty and equals no event's id, so such lines stay whole.
        if (std::regex_match(line, match, header)) process = match[1];
        const bool timed = std::regex_match(line, match, event) && match[1] == process;
        lines.push_back(timed ? std::string(match[2]) : line);
    }
    return lines;
}

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Death tests, so that each trace starts in a process of its own.
TEST(Trace, AppendsAHeaderTheStartAndOneLinePerEvent) {
    const std::string name = testing::TempDir() + "trace_test.txt";
    // A trace appends, so lines left by an earlier test run would spoil the count below.
    std::remove(name.c_str());
    setenv("TRACE_LAUNCHER", name.c_str(), 1);
    // The second run meets a file that already begins with a trace header and must append to it.
    // Status 2 would mean that the trace stayed off.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EXIT(
            {
                startTrace();
                trace("one\nevent\r\n");
                traceHint("a mistake");
                std::exit(tracing() ? 0 : 2);
            },
            testing::ExitedWithCode(0), "");
    }
    unsetenv("TRACE_LAUNCHER");
    const std::vector<std::string> lines = events(contents(name));
    const std::vector<std::string> starts = {"==== launcher trace, ", "start: launcher ",
                                             "command line: ", "start directory: /", "executable: /",
                                             "environment: PATH ", "one event", "hint: a mistake"};
    // Two runs of eight lines make 16; an event broken over two lines would add one.
    ASSERT_EQ(2 * starts.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_TRUE(startsWith(lines[i], starts[i % starts.size()]));
    }
    // The prefix test would accept a leftover blank at the end. Full equality shows that the inner
    // line feed became a blank and the final "\r\n" was dropped.
    EXPECT_EQ("one event", lines[6]);
    std::remove(name.c_str());
}

TEST(Trace, ALineWrittenWithoutAllocatingStaysOneLineOfAtMost1023Characters) {
    // A file that cannot be opened sends the trace to standard error, where EXPECT_EXIT can match
    // it.
    setenv("TRACE_LAUNCHER", "/nonexistent-folder/trace.txt", 1);
    const std::string tooLong(1100, 'x');
    // Unlike trace(), this function turns a final line break into a blank, hence the blank after
    // "lines". In the second line "VM: " takes 4 of the 1023 characters, which leaves 1019 for the
    // x's.
    EXPECT_EXIT(
        {
            startTrace();
            traceWithoutAllocating({"VM: ", "two\nlines\r"});
            traceWithoutAllocating({"VM: ", tooLong});
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "\n +[0-9]+ ms  \\[[0-9]+\\]  VM: two lines \n +[0-9]+ ms  \\[[0-9]+\\]  VM: x{1019}\n$");
    unsetenv("TRACE_LAUNCHER");
}

TEST(Trace, GoesToStandardErrorWhenTheFileCannotBeOpened) {
    setenv("TRACE_LAUNCHER", "/nonexistent-folder/trace.txt", 1);
    EXPECT_EXIT(
        {
            startTrace();
            trace("an event");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "^==== launcher trace, [^\n]*\n +[0-9]+ ms  \\[[0-9]+\\]  the trace file /nonexistent-folder/trace.txt cannot be opened; "
        "tracing to standard error\n +[0-9]+ ms  \\[[0-9]+\\]  start: .*\n +[0-9]+ ms  \\[[0-9]+\\]  an event\n$");
    unsetenv("TRACE_LAUNCHER");
}

}  // namespace
