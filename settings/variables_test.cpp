/*
 * Checks how %NAME% is expanded, first through expandVariableText with a made-up environment, then
 * through expandVariables, readVmArguments and applyConfigLine with the real one. The tests on the
 * real environment set their variables before the call that reads them. Further tests cover the
 * path helpers that drop a folder's last separator or anchor relative list entries, and the option
 * that names the executable. Expected paths and list separators are in POSIX form wherever the
 * code under test picks the separator itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "settings/launch_settings.h"

namespace {

// Finds nothing, so that only the launcher's own variables can be expanded.
bool noEnvironment(const char*, std::string&) { return false; }

// The environment of the first table: names as written.
bool environmentOfTheTable(const char* name, std::string& value) {
    // "D" is also among the launcher's own names in the test below, so "delta" must never show up
    // in a result. The map compares names with their case.
    const std::map<std::string, std::string> table{{"D", "delta"}, {"LOCALAPPDATA", "C:\\Users\\John Smith\\AppData\\Local"}};
    const auto found = table.find(name);
    if (found == table.end()) return false;
    value = found->second;
    return true;
}

TEST(Variables, ExpandsKnownNamesInOnePassAndLeavesEveryOtherPercentAsWritten) {
    const std::vector<Variable> own{
        {"A", "alpha"}, {"LOOP", "%A%"}, {"EMPTY", ""}, {"WIDE", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        // The launcher's own wins over the environment's of the same name.
        {"D", "own delta"}};
    // In "%s%D%" the name "s" is unknown, so "%s" is copied and the second "%" is read again as
    // the start of "%D%". In the same way "%%A%" gives "%alpha". The "%p" of "hs_err_%p.log" has
    // no closing "%" and ends the scan, the rest being copied as it stands.
    const struct { const char* text; const char* expanded; } cases[] = {
        {"", ""},
        {"no variable", "no variable"},
        {"%A%", "alpha"},
        {"x%A%y%A%z", "xalphayalphaz"},
        {"%A%%D%", "alphaown delta"},
        {"100%", "100%"},
        {"%d", "%d"},
        {"%", "%"},
        {"%s%d", "%s%d"},
        {"%UNSET%", "%UNSET%"},
        {"%s%D%", "%sown delta"},
        {"%%", "%%"},
        {"%%A%", "%alpha"},
        {"%a%", "%a%"},
        {"%LOOP%", "%A%"},
        {"%EMPTY%|", "|"},
        {"%=C:%", "%=C:%"},
        {"-Dx=%WIDE%", "-Dx=\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {"-XX:ErrorFile=%LOCALAPPDATA%\\MyApp\\hs_err_%p.log",
         "-XX:ErrorFile=C:\\Users\\John Smith\\AppData\\Local\\MyApp\\hs_err_%p.log"},
        {"-Xlog:gc:file=%LOCALAPPDATA%\\MyApp\\gc.log", "-Xlog:gc:file=C:\\Users\\John Smith\\AppData\\Local\\MyApp\\gc.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // With case respected, "%a%" matches neither the own "A" nor a name in the table.
        EXPECT_EQ(c.expanded, expandVariableText(c.text, own, false, environmentOfTheTable));
    }
}

TEST(Variables, TheLaunchersOwnNamesAreComparedAsTheSystemComparesNames) {
    const std::vector<Variable> own{{"EXEDIR", "C:\\App"}};
    // "%EXEDIRX%" and "%EXEDI%" differ from the name in length alone, so a comparison of prefixes
    // would wrongly accept one of them.
    const struct { const char* text; bool ignoreCase; const char* expanded; } cases[] = {
        {"%EXEDIR%", false, "C:\\App"}, {"%exedir%", false, "%exedir%"},
        {"%exedir%", true, "C:\\App"},  {"%ExeDir%", true, "C:\\App"},
        {"%EXEDIRX%", true, "%EXEDIRX%"}, {"%EXEDI%", true, "%EXEDI%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expanded, expandVariableText(c.text, own, c.ignoreCase, noEnvironment));
    }
}

TEST(Variables, AVariableThatWouldTakeTheTextPastOneMebibyteStaysAsWritten) {
    // One value is 614,400 bytes and fits under the bound of 1,048,576; a second would bring the
    // text to more than 1,228,800, so the later two names stay.
    const std::string big(600 * 1024, 'x');
    const std::string expanded = expandVariableText("%BIG%;%BIG%;%BIG%", {{"BIG", big}}, false, noEnvironment);
    EXPECT_EQ(big + ";%BIG%;%BIG%", expanded);
    // The text after the name counts too: a value just within the bound, but not with what follows it.
    const std::string nearly(1000 * 1000, 'x'), after(100 * 1000, 'y');
    // The value and what follows it come to 1,000,000 + 100,001 bytes with the closing "%", which
    // is over the bound.
    const std::string kept = expandVariableText("%NEARLY%" + after, {{"NEARLY", nearly}}, false, noEnvironment);
    EXPECT_EQ("%NEARLY%yyy", kept.substr(0, 11));
    // The 8 is the length of "%NEARLY%" itself.
    EXPECT_EQ(8 + after.size(), kept.size());
}

TEST(Variables, TheLaunchersOwnWinOverTheEnvironmentAndNamesAreComparedAsWritten) {
    // Set so that the environment has a rival for the launcher's own EXEDIR, which must lose to
    // settings.executableDirectory.
    setenv("EXEDIR", "/from/environment", 1);
    setenv("LAUNCHER_TEST_VALUE", "/opt/My App", 1);
    setenv("LAUNCHER_TEST_PERCENT", "%EXEDIR% %LAUNCHER_TEST_VALUE%", 1);
    // The process inherits its environment, so the name is removed to be certain that it is
    // unknown.
    unsetenv("LAUNCHER_TEST_UNSET");
    LaunchSettings settings;
    settings.executableDirectory = "/opt/app";
    settings.startDirectory = "/home/u/Desktop";
    const struct { const char* text; const char* expanded; } cases[] = {
        {"%EXEDIR%/lib", "/opt/app/lib"},
        {"%STARTDIR%", "/home/u/Desktop"},
        {"%LAUNCHER_TEST_VALUE%/x", "/opt/My App/x"},
        {"%LAUNCHER_TEST_UNSET%/x", "%LAUNCHER_TEST_UNSET%/x"},
        // A value is not expanded again.
        {"%LAUNCHER_TEST_PERCENT%", "%EXEDIR% %LAUNCHER_TEST_VALUE%"},
        // POSIX tells names apart by case.
        {"%exedir%", "%exedir%"},
        {"%launcher_test_value%", "%launcher_test_value%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expanded, expandVariables(c.text, settings, "test"));
    }
    unsetenv("EXEDIR");
    unsetenv("LAUNCHER_TEST_PERCENT");
}

TEST(Variables, AnArgumentsValueIsSplitBeforeItsVariablesAreExpanded) {
    setenv("LAUNCHER_TEST_HOME", "/home/John Smith", 1);
    LaunchSettings settings;
    // The home folder holds a blank. Were the variables expanded before the split, the first
    // option would break into "-Da=/home/John" and "Smith/a". The quotes are needed only for the
    // blank written in the text itself, in front of "b".
    settings.vmArgumentText = "-Da=%LAUNCHER_TEST_HOME%/a \"-Db=%LAUNCHER_TEST_HOME% b\" -Dc=%LAUNCHER_TEST_HOME%";
    ProgramArguments programArguments;
    readVmArguments(settings, programArguments);
    EXPECT_EQ(std::vector<std::string>({"-Da=/home/John Smith/a", "-Db=/home/John Smith b", "-Dc=/home/John Smith"}),
              settings.vmArguments);
}

TEST(Variables, EachKeyThatTakesVariablesExpandsThemAndMainClassDoesNot) {
    setenv("LAUNCHER_TEST_LIB", "/opt/lib", 1);
    LaunchSettings settings;
    settings.executableDirectory = "/opt/app";
    // One record serves all the lines, as it carries the running counts from each line to the
    // next.
    ConfigReading reading;
    for (const char* line : {"Class-Path=%LAUNCHER_TEST_LIB%/a.jar:", "Class-Path=%EXEDIR%/b.jar", "Working-Directory=%EXEDIR%/work",
                             "Main-Class=%LAUNCHER_TEST_LIB%", "Arguments=-Dx=%LAUNCHER_TEST_LIB%"})
        applyConfigLine(settings, line, reading);
    // The values are joined with nothing between, so the ":" comes from the end of the first line.
    EXPECT_EQ("/opt/lib/a.jar:/opt/app/b.jar", settings.classPath);
    EXPECT_EQ("/opt/app/work", settings.workingDirectory.value_or("absent"));
    EXPECT_EQ("%LAUNCHER_TEST_LIB%", settings.mainClass.value_or(""));
    // Arguments= is expanded option by option once it is split (readVmArguments).
    EXPECT_EQ("-Dx=%LAUNCHER_TEST_LIB%", settings.vmArgumentText);
    // The last line counts even when its value is empty: it takes back the folder set above.
    applyConfigLine(settings, "Working-Directory=", reading);
    EXPECT_FALSE(settings.workingDirectory);
}

TEST(Variables, TheExecutablesFolderKeepsItsSeparatorOnlyAtARoot) {
    // "C:\" is kept because a colon stands before its separator, and "/" because it is a single
    // character. The empty folder checks that no last character is looked for.
    const struct { const char* folder; char separator; const char* kept; } cases[] = {
        {"/opt/app/", '/', "/opt/app"}, {"/", '/', "/"},
        {"C:\\Program Files\\App\\", '\\', "C:\\Program Files\\App"}, {"C:\\", '\\', "C:\\"},
        {"\\\\server\\share\\app\\", '\\', "\\\\server\\share\\app"}, {"", '/', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(c.kept, folderWithoutSeparator(c.folder, c.separator));
    }
}

// Stands in for the system's test of a full path, so the results do not depend on the platform.
bool startsWithSlash(const std::string& path) { return !path.empty() && path[0] == '/'; }

TEST(WorkingDirectory, OnlyRelativeEntriesOfAPathListAreMadeAbsolute) {
    const auto makeFull = [](const std::string& path) { return "/exe/" + path; };
    // A lambda without captures converts to the plain function pointer that anchorPathList takes.
    std::string (*const anchor)(const std::string&) = makeFull;
    // "::a" has two empty entries before "a", and they must not turn into "/exe/". The same holds
    // for the empty entry behind a closing ":".
    const struct { const char* list; const char* anchored; } cases[] = {
        {"lib/a.jar", "/exe/lib/a.jar"},
        {"lib/a.jar:/opt/b.jar:c", "/exe/lib/a.jar:/opt/b.jar:/exe/c"},
        {"::a", "::/exe/a"},
        {"", ""},
        {"with blank/x.jar:", "/exe/with blank/x.jar:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(c.anchored, anchorPathList(c.list, ':', startsWithSlash, anchor));
    }
}

TEST(VmOptions, TheAppPathNamesTheExecutableUnlessTheVendorSetsIt) {
    // An option counts as the vendor's when the whole property name matches, with or without "=",
    // so "app-paths" does not hold back the launcher's own option. The lists are compared in
    // order, which also fixes where each added option goes.
    const struct { const char* name; std::vector<std::string> vmArguments; std::vector<std::string> options; } cases[] = {
        {"added last", {"-Xmx1g"},
         {"-Duser.start.dir=/s", "-Xmx1g", "-Dsun.java.command=M", "-Djpackage.app-path=/opt/app/tool"}},
        {"the vendor's stands alone", {"-Djpackage.app-path=/usr/bin/tool", "-Xmx1g"},
         {"-Duser.start.dir=/s", "-Djpackage.app-path=/usr/bin/tool", "-Xmx1g", "-Dsun.java.command=M"}},
        {"the vendor's empty value stands too", {"-Djpackage.app-path"},
         {"-Duser.start.dir=/s", "-Djpackage.app-path", "-Dsun.java.command=M"}},
        {"a property that only starts the same", {"-Djpackage.app-paths=x"},
         {"-Duser.start.dir=/s", "-Djpackage.app-paths=x", "-Dsun.java.command=M", "-Djpackage.app-path=/opt/app/tool"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchSettings settings;
        settings.startDirectory = "/s";
        // No class path is set, so no "-Djava.class.path=" is expected, and without program
        // arguments the command is "M" alone.
        settings.mainClass = "M";
        settings.vmArguments = c.vmArguments;
        settings.executablePath = "/opt/app/tool";
        EXPECT_EQ(c.options, buildVmOptions(settings, {}));
    }
}

}  // namespace
