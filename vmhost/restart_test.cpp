#include "vmhost/restart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/launch_settings.h"

namespace {

TEST(RestartExitCodeSetting, AWholeStatusFrom1To255) {
    struct Case {
        const char* value;
        int status;  // -1 for none
    };
    const Case cases[] = {
        {"9", 9}, {"1", 1}, {"255", 255}, {"009", 9}, {"", -1}, {"0", -1}, {"256", -1}, {"1000", -1},
        {"-9", -1}, {"+9", -1}, {" 9", -1}, {"9 ", -1}, {"nine", -1}, {"9x", -1}, {"0x9", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::optional<int> status = restartExitCodeSetting(c.value);
        EXPECT_EQ(c.status, status.value_or(-1));
    }
}

TEST(RestartTimes, ReadAsWrittenAndWithinTheBound) {
    struct Case {
        const char* text;
        std::vector<unsigned long> times;
    };
    const Case cases[] = {
        {"", {}},
        {"5", {5}},
        {"1,2,3", {1, 2, 3}},
        {"1,,x,2,-3, 4,5 ,6", {1, 2, 6}},           // what is no number is left out
        {"1,2,3,4,5,6,7", {3, 4, 5, 6, 7}},         // the last five count
        {"123456789012345678901,7", {7}},           // more digits than a clock has
        {"18446744073709551615,18446744073709551616,99999999000999999993", {18446744073709551615ul}},
        {"4294967295", {4294967295ul}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.times, parseRestartTimes(c.text));
    }
}

TEST(RestartTimes, TheNextStartAgainIsDueUntilFiveLieWithinAMinute) {
    struct Case {
        const char* name;
        std::vector<unsigned long> earlier;
        unsigned long now;
        const char* next;  // empty: no start again
    };
    const Case cases[] = {
        {"the first", {}, 100000, "100000"},
        {"four within the minute", {50000, 60000, 70000, 80000}, 100000, "50000,60000,70000,80000,100000"},
        {"five within the minute", {50000, 60000, 70000, 80000, 90000}, 100000, ""},
        {"one of five a minute ago, just out", {40000, 60000, 70000, 80000, 90000}, 100000, "60000,70000,80000,90000,100000"},
        {"one of five just within", {40001, 60000, 70000, 80000, 90000}, 100000, ""},
        {"times of the clock's future (another boot) do not count", {200000, 300000}, 100000, "100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.next, nextRestartTimes(c.earlier, c.now));
    }
}

}  // namespace
