#include <gtest/gtest.h>

#include "settings/launch_settings.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(VmArguments, SplitAtBlanksWithQuotesOnlyWhereATokenStarts) {
    const struct { const char* text; Tokens tokens; } cases[] = {
        {"", {}},
        {"    ", {}},
        {"  X   Y  ", {"X", "Y"}},
        {"X\tY", {"X\tY"}},
        {"\"X Y\" Z", {"X Y", "Z"}},
        {"\"X Y\"Z", {"X Y", "Z"}},
        {"X\"Y Z\"", {"X\"Y", "Z\""}},
        {"\"X\"\"Y\"", {"X", "Y"}},
        {"\"X Y  ", {"X Y  "}},
        {"\"   \"", {"   "}},
        {"-Da=\\x -Db=%PATH% -Dc=d=e", {"-Da=\\x", "-Db=%PATH%", "-Dc=d=e"}},
        {"\xE9t\xE9 -X", {"\xE9t\xE9", "-X"}},
        {"\"\" X", {"X"}},
        {"X \"", {"X"}},
        {"\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tokens, splitVmArguments(c.text));
    }
}

TEST(VmOptions, StartDirectoryThenTokensThenClassPath) {
    const struct { const char* name; LaunchSettings settings; Tokens options; } cases[] = {
        {"start directory only", {"/home/u", {}, "", "", {}}, {"-Duser.start.dir=/home/u"}},
        {"with class path", {"/s", {}, "a.jar;b.jar", "-Xmx1g", {}},
         {"-Duser.start.dir=/s", "-Xmx1g", "-Djava.class.path=a.jar;b.jar"}},
        {"own class-path option stays in place", {"/s", {}, "c.jar", "-Djava.class.path=x.jar -Duser.start.dir=y", {}},
         {"-Duser.start.dir=/s", "-Djava.class.path=x.jar", "-Duser.start.dir=y", "-Djava.class.path=c.jar"}},
        {"texts are not trimmed", {"/with blank/ ", {}, " lib/ ", "", {}},
         {"-Duser.start.dir=/with blank/ ", "-Djava.class.path= lib/ "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.options, buildVmOptions(c.settings));
    }
}

}  // namespace
