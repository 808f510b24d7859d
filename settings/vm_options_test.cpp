/*
 * Checks how the vendor's argument text becomes VM options: first the splitting into tokens, then
 * the order of the finished option list, then the option that names the running command. Each test
 * walks a table of rows and compares whole vectors, so a missing, extra or misplaced option fails
 * the row. The last test feeds its argument text through splitVmArguments before buildVmOptions,
 * so it relies on the splitting the first test pins down.
 */
#include <gtest/gtest.h>

#include "settings/launch_settings.h"

namespace {

using Tokens = std::vector<std::string>;

// A quote counts only as the first character of a token. In "X Y"Z the token ends at the closing
// quote and Z starts the next one without a blank between, while X"Y Z" begins with X, so it
// breaks at the blank and keeps both quotes. An unclosed quote takes the rest of the text,
// trailing blanks included. A tab is an ordinary character.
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

TEST(VmOptions, StartDirectoryThenTokensThenClassPathThenJavaCommand) {
    // LaunchSettings is filled by position: third the class path, fifth the main class, sixth the
    // VM arguments, seventh the jar, eighth the module. A field inserted among them shifts the
    // values of every row. The executable path stays empty, which keeps -Djpackage.app-path out of
    // the expected lists.
    const struct { const char* name; LaunchSettings settings; Tokens options; } cases[] = {
        {"start directory only", {"/home/u", {}, "", "", {}, {}, {}, {}, {}, {}, {}}, {"-Duser.start.dir=/home/u", "-Dsun.java.command="}},
        {"with class path", {"/s", {}, "a.jar;b.jar", "", "app/Main", {"-Xmx1g"}, {}, {}, {}, {}, {}},
         {"-Duser.start.dir=/s", "-Xmx1g", "-Djava.class.path=a.jar;b.jar", "-Dsun.java.command=app.Main"}},
        {"own class-path option stays in place",
         {"/s", {}, "c.jar", "", "M", {"-Djava.class.path=x.jar", "-Duser.start.dir=y"}, {}, {}, {}, {}, {}},
         {"-Duser.start.dir=/s", "-Djava.class.path=x.jar", "-Duser.start.dir=y", "-Djava.class.path=c.jar",
          "-Dsun.java.command=M"}},
        {"texts are not trimmed", {"/with blank/ ", {}, " lib/ ", "", " M ", {}, {}, {}, {}, {}, {}},
         {"-Duser.start.dir=/with blank/ ", "-Djava.class.path= lib/ ", "-Dsun.java.command= M "}},
        {"a jar names the command as written", {"/s", {}, "lib/app.jar", "", {}, {}, "lib/app.jar", {}, {}, {}, {}},
         {"-Duser.start.dir=/s", "-Djava.class.path=lib/app.jar", "-Dsun.java.command=lib/app.jar"}},
        {"a module and its class name the command as written",
         {"/s", {}, "", "", "com/ex/Main", {"-Djdk.module.main=app"}, {}, "app/com.ex.Main", {}, {}, {}},
         {"-Duser.start.dir=/s", "-Djdk.module.main=app", "-Dsun.java.command=app/com.ex.Main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.options, buildVmOptions(c.settings, {}));
    }
}

// The last option as jps and jcmd read it: the main class dotted, each program argument (held in
// modified UTF-8) behind one blank as UTF-8; none when the vendor's Arguments= set the property, whose
// own value then stays where the vendor wrote it.
TEST(VmOptions, JavaCommandNamesTheMainClassAndTheArguments) {
    // The property must match whole: -Dsun.java.commands=x has an s where the name must end or "="
    // follow, so the launcher still adds its own. U+1D11E arrives as two three-byte surrogates, ED
    // A0 B4 and ED B4 9E, and leaves as F0 9D 84 9E.
    const struct {
        const char* name;
        const char* vmArguments;
        const char* mainClass;
        Tokens programArguments;
        Tokens options;  // behind -Duser.start.dir
    } cases[] = {
        {"no arguments", "", "com/example/App", {}, {"-Dsun.java.command=com.example.App"}},
        {"blanks inside and empty arguments", "", "App", {"a b", "", "c"}, {"-Dsun.java.command=App a b  c"}},
        {"two-byte and three-byte characters", "", "App", {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"},
         {"-Dsun.java.command=App \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"}},
        {"a character past U+FFFF in one UTF-8 sequence", "", "App", {"\xED\xA0\xB4\xED\xB4\x9E"},
         {"-Dsun.java.command=App \xF0\x9D\x84\x9E"}},
        {"an unpaired surrogate as U+FFFD", "", "App", {"x\xED\xA0\x80"}, {"-Dsun.java.command=App x\xEF\xBF\xBD"}},
        {"no main class", "", nullptr, {"a"}, {"-Dsun.java.command= a"}},
        {"the vendor's value stands", "-Xmx1g \"-Dsun.java.command=Vendor Tool\" -Xss2m", "App", {"a"},
         {"-Xmx1g", "-Dsun.java.command=Vendor Tool", "-Xss2m"}},
        {"the vendor's empty value stands", "-Dsun.java.command -Xss2m", "App", {}, {"-Dsun.java.command", "-Xss2m"}},
        {"another property that starts the same", "-Dsun.java.commands=x", "App", {},
         {"-Dsun.java.commands=x", "-Dsun.java.command=App"}},
        {"the property's name in another option", "-XX:Flags=-Dsun.java.command=x", "App", {},
         {"-XX:Flags=-Dsun.java.command=x", "-Dsun.java.command=App"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchSettings settings{"/s", {}, "", "", {}, splitVmArguments(c.vmArguments), {}, {}, {}, {}, {}};
        // A null pointer must not reach the string assignment; skipping it leaves the main class
        // unset.
        if (c.mainClass) settings.mainClass = c.mainClass;
        Tokens expected{"-Duser.start.dir=/s"};
        expected.insert(expected.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(expected, buildVmOptions(settings, c.programArguments));
    }
}

}  // namespace
