#include "report/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string contents(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(Trace, IsOffWithoutTheVariableAndWhenItIsEmpty) {
    unsetenv("TRACE_LAUNCHER");
    startTrace();
    EXPECT_FALSE(tracing());
    setenv("TRACE_LAUNCHER", "", 1);
    startTrace();
    EXPECT_FALSE(tracing());
}

// Death tests, so that each trace starts in a process of its own.
TEST(Trace, AppendsAHeaderTheStartAndOneLinePerEvent) {
    const std::string name = testing::TempDir() + "trace_test.txt";
    std::remove(name.c_str());
    setenv("TRACE_LAUNCHER", name.c_str(), 1);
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
    const std::string text = contents(name);
    const std::regex run(
        "==== launcher trace, \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC\n"
        " +\\d+ ms  start: launcher [0-9.]+, (32|64)-bit, process \\d+\n"
        " +\\d+ ms  command line: .*\n"
        " +\\d+ ms  start directory: /.*\n"
        " +\\d+ ms  executable: /.*\n"
        " +\\d+ ms  environment: PATH (holds \\d+ characters|is not set), DEBUG_LAUNCHER is (not )?set\n"
        " +\\d+ ms  one event\n"
        " +\\d+ ms  hint: a mistake\n");
    const size_t second = text.find("====", 1);
    ASSERT_NE(std::string::npos, second) << text;
    EXPECT_TRUE(std::regex_match(text.substr(0, second), run)) << text;
    EXPECT_TRUE(std::regex_match(text.substr(second), run)) << text;
    std::remove(name.c_str());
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
        "^==== launcher trace, [^\n]*\n +[0-9]+ ms  the trace file /nonexistent-folder/trace.txt cannot be opened; "
        "tracing to standard error\n +[0-9]+ ms  start: .*\n +[0-9]+ ms  an event\n$");
    unsetenv("TRACE_LAUNCHER");
}

TEST(Decimal, WritesEveryNumber) {
    EXPECT_EQ("0", decimal(0));
    EXPECT_EQ("42", decimal(42));
    EXPECT_EQ("-6", decimal(-6));
    EXPECT_EQ("-9223372036854775808", decimal(-9223372036854775807LL - 1));
    EXPECT_EQ("9223372036854775807", decimal(9223372036854775807LL));
}

}  // namespace
