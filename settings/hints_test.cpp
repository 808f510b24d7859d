#include "settings/hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(VmValueHint, NamesTheMistakeAndTheValueAsItShouldBeWritten) {
    struct Case {
        const char* value;
        char separator;    // '\\' for Windows, '/' for Linux
        const char* hint;  // the part of the hint that shows the mistake was seen; null for none
    };
    const Case cases[] = {
        {"C:\\\\jre\\\\bin\\\\", '\\', nullptr},
        {"C:\\\\jre\\\\bin\\\\jvm.dll", '\\', nullptr},
        {"C:\\\\jre\\\\bin\\\\java.exe", '\\', nullptr},  // a file name behind the directory is dropped
        {"C:\\\\Program Files\\jre\\\\", '\\', nullptr},   // a single backslash inside is kept as written
        {"", '\\', nullptr},                                 // the documented placeholder
        {"jre\\\\bin\\\\", '/', nullptr},                  // the other system's folders are not judged
        {"/usr/lib/jvm/java-17/lib\\\\", '/', nullptr},
        {"/usr/lib/jvm/java-17/bin/javac\\\\", '/', nullptr},
        {"C:\\jre\\bin\\", '\\', "single backslash, which cuts the directory short: write every backslash twice, as in Vm=C:\\\\jre\\\\bin\\\\"},
        {"C:\\jre\\bin", '\\', "single backslash, which cuts the directory short: write every backslash twice, as in Vm=C:\\\\jre\\\\bin\\\\"},
        {"C:\\\\jre\\\\bin\\", '\\', "as in Vm=C:\\\\jre\\\\bin\\\\"},
        {"C:\\", '\\', "as in Vm=C:\\\\\\\\"},
        {"\\", '\\', "as in Vm=\\\\\\\\"},
        {"jre", '\\', "Vm=jre names no directory: the directory is the text in front of a doubled backslash, as in Vm=jre\\\\"},
        {"jre/bin/", '\\', "names no directory: the directory is the text in front of a doubled backslash, as in Vm=jre/bin\\\\"},
        {"/usr/lib/jvm/java-17/lib", '/', "names no directory"},
        // What a vendor writes from a start script: the runtime's folder or its java command.
        {"/usr/lib/jvm/java-17/lib/", '/', "as in Vm=/usr/lib/jvm/java-17/lib\\\\"},
        {"/usr/lib/jvm/java-17/bin/java", '/', "names no directory: the directory is the text in front of a doubled backslash; and it names the java command or its folder, where the JVM directory is the runtime's folder that holds server (lib on Linux, bin on Windows), as in Vm=/usr/lib/jvm/java-17/lib\\\\"},
        {"/usr/lib/jvm/java-17/bin/", '/', "as in Vm=/usr/lib/jvm/java-17/lib\\\\"},
        {"/usr/lib/jvm/java-17/bin\\\\", '/', "Vm=/usr/lib/jvm/java-17/bin\\\\ names the java command or its folder, where the JVM directory is the runtime's folder that holds server (lib on Linux, bin on Windows), as in Vm=/usr/lib/jvm/java-17/lib\\\\"},
        {"/usr/lib/jvm/java-17/bin/java\\\\", '/', "as in Vm=/usr/lib/jvm/java-17/lib\\\\"},
        {"jre\\bin\\java.exe", '\\', "write every backslash twice; and it names the java command or its folder, where the JVM directory is the runtime's folder that holds server (lib on Linux, bin on Windows), as in Vm=jre\\\\bin\\\\"},
        {"jre\\bin\\JAVAW.EXE", '\\', "as in Vm=jre\\\\bin\\\\"},
        {"C:\\\\jdk\\\\bin\\\\java.exe\\\\", '\\', "names the java command or its folder, where the JVM directory is the runtime's folder that holds server (lib on Linux, bin on Windows), as in Vm=C:\\\\jdk\\\\bin\\\\"},
        {"/java", '/', "as in Vm=/\\\\"},
        {"java/java", '/', "as in Vm=java\\\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string hint = vmValueHint(c.value, c.separator);
        if (!c.hint) {
            EXPECT_EQ("", hint);
        } else {
            EXPECT_NE(std::string::npos, hint.find(c.hint)) << hint;
            // The line that works ends the hint.
            const std::string_view hinted(c.hint);
            const size_t suggestion = hinted.find("as in Vm=");
            if (suggestion != std::string_view::npos) {
                EXPECT_TRUE(std::string_view(hint).substr(hint.size() - std::min(hint.size(), hinted.size() - suggestion)) ==
                            hinted.substr(suggestion)) << hint;
            }
        }
    }
}

TEST(JoinedClassPathHints, OneForEachEntryWhereAJarRunsIntoTheNextPiece) {
    struct Case {
        const char* classPath;
        char separator;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"lib\\app.jar;lib\\util.jar", ';', {}},
        {"lib\\app.jar;", ';', {}},
        {"lib\\app.jarlib\\util.jar", ';', {"lib\\app.jarlib\\util.jar"}},
        {"a.jar;b.JARc.jar;d.jar", ';', {"b.JARc.jar"}},
        {"a.jarb.jarc.jar", ';', {"a.jarb.jarc.jar"}},
        {"x.jarclasses:y.jarz", ':', {"x.jarclasses", "y.jarz"}},
        {"classes;lib/a.jar", ';', {}},
        {"a.jar:b.jar", ';', {"a.jar:b.jar"}},  // the other platform's separator joins nothing
        {"", ';', {}},
        {".jar", ';', {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classPath);
        const std::vector<std::string> hints = joinedClassPathHints(c.classPath, c.separator);
        ASSERT_EQ(c.entries.size(), hints.size());
        for (size_t i = 0; i < hints.size(); ++i)
            EXPECT_EQ(0u, hints[i].find("the class path entry " + c.entries[i] + " runs a piece ending in .jar"))
                << hints[i];
    }
}

TEST(LooksLikeUtf8, OnlyNonAsciiTextThatIsAllValidUtf8) {
    struct Case {
        const char* bytes;
        bool utf8;
    };
    const Case cases[] = {
        {"Vm=C:\\\\jre\\\\", false},         // ASCII reads the same either way
        {"Vm=C:\\\\caf\xc3\xa9\\\\", true},   // é in UTF-8
        {"Vm=C:\\\\caf\xe9\\\\", false},      // é in code page 1252
        {"\xe2\x82\xac \xf0\x9d\x84\x9e", true},
        {"\xc3", false},                      // cut short
        {"\xc0\xaf", false},                  // overlong
        {"\xed\xa0\x80", false},              // a surrogate
        {"\xf4\x90\x80\x80", false},          // past U+10FFFF
        {"\xc3\xa9\xe9", false},              // one valid character does not make the file UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.utf8, looksLikeUtf8(c.bytes));
    }
}

TEST(ConfigEncodingHint, UnreadableEncodingsAndUtf8ReadInAnotherCodePage) {
    const std::string utf8 = "Vm=C:\\\\caf\xc3\xa9\\\\";
    const std::string utf16 = std::string("\xFF\xFEV\0m\0=\0", 8);
    struct Case {
        const char* name;
        std::string bytes;
        const char* codePage;
        const char* hint;  // the part of the hint that names the mistake; null for none
    };
    const Case cases[] = {
        {"UTF-8 without its mark, code page 1252", utf8, "code page 1252", "is UTF-8, but without the UTF-8 mark it is read in code page 1252"},
        {"UTF-8 without its mark, the UTF-8 code page", utf8, "code page 65001", nullptr},
        {"UTF-8 without its mark on Linux", utf8, "UTF-8", nullptr},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, "code page 1252", nullptr},
        {"code page 1252", "Vm=C:\\\\caf\xe9\\\\", "code page 1252", nullptr},
        {"UTF-16, little-endian", utf16, "code page 1252", "the file is UTF-16"},
        {"UTF-16, big-endian", "\xFE\xFF" + utf16.substr(2), "code page 1252", "the file is UTF-16"},
        {"UTF-16 on the UTF-8 code page", utf16, "code page 65001", "the file is UTF-16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hint = configEncodingHint(c.bytes, c.codePage);
        if (!c.hint) {
            EXPECT_EQ("", hint);
        } else {
            EXPECT_NE(std::string::npos, hint.find(c.hint)) << hint;
        }
    }
}

TEST(StartupCacheValueHint, AYesOrANoThatIsNeitherOffNorAuto) {
    const struct { const char* value; const char* meant; } cases[] = {
        {"false", "write off"}, {"No", "write off"}, {"0", "write off"}, {"none ", "write off"}, {"Disabled", "write off"},
        {"true", "write auto"}, {"YES", "write auto"}, {"1", "write auto"}, {" on", "write auto"}, {"default", "write auto"},
        {"off", nullptr}, {"auto", nullptr}, {"cache", nullptr}, {"%LOCALAPPDATA%\\MyApp", nullptr}, {"", nullptr}, {"no cache", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string hint = startupCacheValueHint(c.value);
        if (!c.meant) {
            EXPECT_EQ("", hint);
        } else {
            EXPECT_NE(std::string::npos, hint.find(c.meant)) << hint;
        }
    }
}

}  // namespace
