/*
 * Runs the steps from an executable's name and a file's bytes to LaunchSettings one by one: name,
 * encoding, lines, keys and the raw read. linesOf and settingsOf drive the same line functions as
 * readLaunchSettings, but on text held in memory. "Vm=" lines also change PATH for the whole
 * process, so a test that checks PATH sets or clears it first. Where the launch must end,
 * EXPECT_EXIT runs the call in a child process, and the test process and its PATH stay as they
 * were.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "settings/launch_settings.h"

namespace {

// Only the first ".exe" is looked at, and it must reach the end of the name. In "a.exe.exe" it is
// found at 1 and ends at 5 of 9 characters, so nothing is dropped.
TEST(ConfigFileName, DropsOnlyAFinalLowerCaseExe) {
    const struct { const char* executable; const char* config; } cases[] = {
        {"app.exe", "app.ini"},         {"App.EXE", "App.EXE.ini"}, {"a.exe.exe", "a.exe.exe.ini"},
        {"launcher", "launcher.ini"},   {".exe", ".ini"},           {"my.exec", "my.exec.ini"},
        {"with space.exe", "with space.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(c.config, deriveConfigFileName(c.executable));
    }
}

TEST(VmDirectory, DecodesTheTextInFrontOfTheLastDoubledBackslash) {
    const struct { const char* value; const char* decoded; } cases[] = {
        {R"(jre\\bin\\x.exe)", R"(jre\bin)"},
        {R"(jre\\bin\\)", R"(jre\bin)"},
        {R"(C:\\Java\\jre\\bin\\x)", R"(C:\Java\jre\bin)"},
        {R"(\\\\host\\share\\jre\\bin\\)", R"(\\host\share\jre\bin)"},
        {R"(.\\)", "."},
        {R"(..\\jre\\bin\\)", R"(..\jre\bin)"},
        {R"(jre/bin\\x)", "jre/bin"},
        {R"(jre\\bin/x)", "jre"},
        {R"(jre\bin\x)", R"(jre\bi)"},
        {R"(jre\bin\\)", R"(jre\bin)"},
        {R"(jre\\bin\)", R"(jre\bi)"},
        {R"(a\\\b\\)", R"(a\\b)"},
        {R"(\\x)", ""},
        {R"(\x)", ""},
        {"no-backslash", ""},
        {"", ""},
        {"/usr/lib/jvm/jdk/lib\\\\", "/usr/lib/jvm/jdk/lib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.decoded, decodeVmDirectory(c.value));
    }
}

// The mark counts only as the first three bytes. The cases without one go through
// platform::ansiToUtf8, so they also expect that call to give their bytes back unchanged.
TEST(ConfigText, AUtf8ByteOrderMarkIsDroppedAndNothingElse) {
    const struct { const char* name; std::string bytes; std::string text; } cases[] = {
        {"mark and a key", "\xEF\xBB\xBFVm=jre\\\\\n", "Vm=jre\\\\\n"},
        {"the mark alone", "\xEF\xBB\xBF", ""},
        {"no mark", "Vm=jre\\\\\n", "Vm=jre\\\\\n"},
        {"a mark further on stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
        {"a cut mark stays", "\xEF\xBBVm=", "\xEF\xBBVm="},
        {"two marks: the second stays", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, configText(c.bytes));
    }
}

// The end mark is applied to the whole text before it is split, as in readLaunchSettings. The
// lines are copied because takeLine hands out views into `bytes`.
std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string_view text = textBeforeEndMark(bytes), line;
    while (takeLine(text, line)) lines.emplace_back(line);
    return lines;
}

// takeLine removes one CR, and only in front of an LF: "a\r\r\nb" gives "a\r" and then "b", while
// "a\r" with no LF keeps its CR. A final LF leaves empty text behind it and so adds no empty line.
TEST(ConfigLines, ReadLikeTextMode) {
    using Lines = std::vector<std::string>;
    // The literals are split after \x1a because a following c or a would be read as another hex
    // digit. The case with a NUL gives its length, as the string would otherwise end there.
    const struct { const char* name; std::string bytes; Lines lines; } cases[] = {
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR stays", "a\rb\n", {"a\rb"}},
        {"CR CR LF keeps one CR", "a\r\r\nb", {"a\r", "b"}},
        {"CR at the very end stays", "a\r", {"a\r"}},
        {"no final line end", "a\nb", {"a", "b"}},
        {"empty file", "", {}},
        {"empty lines", "\n\n", {"", ""}},
        {"0x1A ends the text mid-line", "a\nb\x1a" "c\nd\n", {"a", "b"}},
        {"0x1A first", "\x1a" "a\n", {}},
        {"NUL stays in the line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.lines, linesOf(c.bytes));
    }
}

TEST(ConfigLines, ALongLineIsReadWhole) {
    const std::string line(100000, 'x');
    EXPECT_EQ(std::vector<std::string>({line, "y"}), linesOf(line + "\r\ny"));
}

// Lines go straight to applyConfigLine, past the first-character test of readLaunchSettings. One
// ConfigReading serves all lines, but its line number is not advanced here; it only labels
// messages.
LaunchSettings settingsOf(const std::vector<std::string>& lines) {
    LaunchSettings settings;
    ConfigReading reading;
    for (const std::string& line : lines) applyConfigLine(settings, line, reading);
    return settings;
}

// A key must match byte for byte from the first character, '=' included, so a blank, another case
// or a missing '=' makes the line plain text. The UTF-8 mark spoils a key too, since configText is
// what removes it.
TEST(ConfigKeys, IgnoresEverythingButTheFourKeysAtTheStartOfALine) {
    const LaunchSettings settings = settingsOf({"", "; Main-Class=a", "[Main-Class=b]", " Main-Class=c",
                                                "main-class=d", "Main-Class =e", "MAIN-CLASS=f",
                                                "\xEF\xBB\xBFMain-Class=g", "Class-Path", "Vm", "Arguments"});
    EXPECT_FALSE(settings.mainClass);
    EXPECT_FALSE(settings.vmDirectory);
    EXPECT_EQ("", settings.classPath);
    EXPECT_EQ("", settings.vmArgumentText);
}

// Class-Path= appends to what earlier lines gave, while Arguments= and Main-Class= replace it.
// Nothing is trimmed or unquoted; only Main-Class= rewrites its value, turning dots into slashes.
TEST(ConfigKeys, KeepsValuesAsTheyStand) {
    const struct { const char* name; std::vector<std::string> lines; std::string classPath, arguments, mainClass; } cases[] = {
        {"dots become slashes", {"Main-Class=com.example.Main"}, "", "", "com/example/Main"},
        {"slashes stay", {"Main-Class=com/example/Main"}, "", "", "com/example/Main"},
        {"blanks stay", {"Main-Class= a.B "}, "", "", " a/B "},
        {"last main class counts", {"Main-Class=a.A", "Main-Class=b.B"}, "", "", "b/B"},
        {"empty main class is present", {"Main-Class=a.A", "Main-Class="}, "", "", ""},
        {"class path pieces join", {"Class-Path=a.jar", "Class-Path=b.jar"}, "a.jarb.jar", "", ""},
        {"separators come from the file", {"Class-Path=a.jar;", "Class-Path=b.jar"}, "a.jar;b.jar", "", ""},
        {"last arguments count", {"Arguments=-Xmx1g -Da=1", "Arguments=-Xss2m"}, "", "-Xss2m", ""},
        {"an empty last Arguments= wins", {"Arguments=-Xmx1g", "Arguments="}, "", "", ""},
        {"NUL cuts a value", {std::string("Main-Class=a.B\0junk", 19)}, "", "", "a/B"},
        {"no quote or comment handling", {"Arguments=\"-Da=1\" ; x"}, "", "\"-Da=1\" ; x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LaunchSettings settings = settingsOf(c.lines);
        EXPECT_EQ(c.classPath, settings.classPath);
        EXPECT_EQ(c.arguments, settings.vmArgumentText);
        EXPECT_EQ(c.mainClass, settings.mainClass.value_or(""));
    }
}

// The directory read last stands first in PATH, but vmDirectory holds that one alone.
// "/opt/two/../2" shows that the path is made absolute and tidied before it is stored.
TEST(ConfigKeys, EachVmLineGoesInFrontOfThePathAsItIsRead) {
    setenv("PATH", "/bin", 1);
    const LaunchSettings settings = settingsOf({"Vm=/opt/one\\\\", "Vm=/opt/two/../2\\\\jvm"});
    EXPECT_EQ("/opt/2", settings.vmDirectory.value_or(""));
    EXPECT_STREQ("/opt/2:/opt/one:/bin", getenv("PATH"));
}

// The separator is added before the old value is looked up, so it is there even when PATH is
// unset.
TEST(ConfigKeys, AnEmptyPathGainsTheDirectoryAndASeparator) {
    unsetenv("PATH");
    settingsOf({"Vm=/opt/jdk\\\\"});
    EXPECT_STREQ("/opt/jdk:", getenv("PATH"));
    setenv("PATH", "/usr/bin:/bin", 1);
}

// The longest value allowed is 32766: that many less 5, plus the 5 characters of ":/bin", fits
// exactly.
TEST(ConfigKeys, ASearchPathOf32767CharactersOrMoreEndsTheLaunch) {
    setenv("PATH", "/bin", 1);
    const std::string fits(32766 - std::string(":/bin").size(), 'x');
    prependToPath(fits);
    EXPECT_EQ(fits + ":/bin", getenv("PATH"));
    // One Vm= line after another, the search path reaches the bound and the launch ends there,
    // showing the value it could not set (cut like every message).
    setenv("PATH", "/bin", 1);
    // Each call adds 13 characters to the 4 of "/bin": 2520 calls make 32764, and the next would
    // make 32777, so 3000 rounds are enough. The expected text after "Error: " is 15 + 77 * 13 + 7
    // = 1023 characters long.
    EXPECT_EXIT(for (int line = 0; line < 3000; ++line) prependToPath("/opt/jdk/lib"), testing::ExitedWithCode(1),
                "^Error: Can't set path (/opt/jdk/lib:){77}/opt/jd\n$");
    setenv("PATH", "/usr/bin:/bin", 1);
}

// ":/bin" takes 5 units, leaving 32761 for the directory. Pairs fill that only to 32760, so 16380
// of them give 32765 in all, and one more gives 32767, past the bound.
TEST(ConfigKeys, TheSearchPathBoundCountsUtf16Units) {
    // "\u0141" takes two bytes and one unit, U+1D11E four bytes and two units.
    const struct { const char* name; std::string character; size_t count; bool fits; } cases[] = {
        {"more bytes than the bound, fewer units", "\u0141", 32766 - 5, true},
        {"one unit too many", "\u0141", 32766 - 4, false},
        {"pairs of units fit", "\U0001D11E", (32766 - 5) / 2, true},
        {"a pair past the bound", "\U0001D11E", (32766 - 5) / 2 + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string directory;
        for (size_t i = 0; i < c.count; ++i) directory += c.character;
        setenv("PATH", "/bin", 1);
        if (c.fits) {
            prependToPath(directory);
            EXPECT_EQ(directory + ":/bin", getenv("PATH"));
        } else {
            EXPECT_EXIT(prependToPath(directory), testing::ExitedWithCode(1), "^Error: Can't set path ");
        }
    }
    setenv("PATH", "/usr/bin:/bin", 1);
}

// The two results can differ: vmDirectory follows the last line, while PATH keeps every directory
// put in front. After "/opt/one" and an empty "Vm=", the directory is absent but PATH still starts
// with /opt/one.
TEST(ConfigKeys, AVmLineWithoutADirectoryIsAPlaceholder) {
    // It leaves the search path alone and makes the JVM directory absent, until a later line names one.
    const struct { const char* name; std::vector<std::string> lines; std::optional<std::string> directory; const char* path; } cases[] = {
        {"empty", {"Vm="}, std::nullopt, "/bin"},
        {"no doubled backslash", {"Vm=jdk"}, std::nullopt, "/bin"},
        {"a doubled backslash first", {"Vm=\\\\jvm.dll"}, std::nullopt, "/bin"},
        {"after a directory", {"Vm=/opt/one\\\\", "Vm="}, std::nullopt, "/opt/one:/bin"},
        {"before a directory", {"Vm=", "Vm=/opt/two\\\\"}, "/opt/two", "/opt/two:/bin"},
        {"between two", {"Vm=/opt/one\\\\", "Vm=", "Vm=/opt/two\\\\"}, "/opt/two", "/opt/two:/opt/one:/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, as the lines of the case before have added to it.
        setenv("PATH", "/bin", 1);
        EXPECT_EQ(c.directory, settingsOf(c.lines).vmDirectory);
        EXPECT_STREQ(c.path, getenv("PATH"));
    }
    setenv("PATH", "/usr/bin:/bin", 1);
}

// ASSERT_* needs a function that returns void, and a failure leaves only this helper, not the test
// that called it.
void writeFile(const std::string& name, const std::string& bytes) {
    FILE* file = std::fopen(name.c_str(), "wb");
    ASSERT_TRUE(file);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
}

TEST(ConfigFile, IsReadWholeWhateverItsLength) {
    // The first read takes 4096 bytes and the rest is sized from the file's length: lengths at those
    // bounds are where a byte would be lost or read twice. Every byte value stays as it is.
    const std::string name = testing::TempDir() + "config_file_test.ini";
    // At 4096 the first read fills the buffer exactly, and a second, empty read has to find the
    // end. At 8192 the buffer is resized to 8193: the one spare byte makes the second read fall
    // short, which ends the loop.
    for (size_t length : {0, 1, 4095, 4096, 4097, 8191, 8192, 8193, 100000}) {
        SCOPED_TRACE(length);
        std::string bytes(length, '\0');
        // 4096 is no multiple of 251, so a block read twice or shifted by one would not match the
        // pattern.
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i % 251);
        writeFile(name, bytes);
        EXPECT_EQ(bytes, readConfigFile(name));
    }
    std::remove(name.c_str());
}

// The missing file fails when it is opened, the directory only at the first read, and both end in
// the same message. The name becomes part of a regular expression, where its dots match any
// character.
TEST(ConfigFile, AMissingFileOrADirectoryEndsTheLaunch) {
    for (const std::string& name : {testing::TempDir() + "no-such-config.ini", testing::TempDir()}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(readConfigFile(name), testing::ExitedWithCode(1), "^Error: Cannot open config file " + name + "\n$");
    }
}

}  // namespace

// Unlike Main-Class=, the value keeps its dots. settingsOf can be called here although it lies in
// the unnamed namespace, as that is visible throughout its own source file.
TEST(ConfigKeys, SingleInstanceKeepsTheLastValueAsWritten) {
    const struct { const char* name; std::vector<std::string> lines; std::optional<std::string> value; } cases[] = {
        {"no key", {"Main-Class=a.A"}, std::nullopt},
        {"dotted as written", {"Single-Instance=com.example.App.anotherStart"}, "com.example.App.anotherStart"},
        {"the last counts", {"Single-Instance=a.A.m", "Single-Instance=b.B.n"}, "b.B.n"},
        {"an empty last one takes the key back", {"Single-Instance=a.A.m", "Single-Instance="}, std::nullopt},
        {"not at the start of a line", {" Single-Instance=a.A.m", "; Single-Instance=a.A.m"}, std::nullopt},
        {"NUL cuts the value", {std::string("Single-Instance=a.A.m\0junk", 26)}, "a.A.m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The optionals themselves are compared, so a key taken back (absent) is told apart from
        // an empty value.
        EXPECT_EQ(c.value, settingsOf(c.lines).singleInstance);
    }
}
