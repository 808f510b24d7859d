/*
 * Checks expandClassPathWildcards without a disk: the function takes its folder reader as a
 * parameter, and the tests hand it a fixed table of folders. The first test compares the whole
 * expanded text, the second the record kept for each wildcard. The table is constant, so neither
 * test depends on the other having run.
 */
#include <gtest/gtest.h>

#include <map>

#include "settings/launch_settings.h"

namespace {

// The folders of a made-up installation, with their files in directory order; "missing/" is none.
bool listing(const std::string& folder, std::vector<std::string>& names) {
    // A folder is asked for with its separator at the end, and a bare "*" asks for ".". The "lib/"
    // names tell which endings count: ".jar" and ".JAR" do, "x.Jar", "a.jarx" and "old.jar.bak" do
    // not.
    static const std::map<std::string, std::vector<std::string>> folders = {
        {".", {"z.jar", "app.jar", "readme.txt"}},
        {"lib/", {"util.jar", "B.JAR", "a.jar", "notes.txt", "old.jar.bak", "x.Jar", ".jar", "a.jarx"}},
        {"lib\\", {"w.jar"}},
        {"empty/", {}},
        {"l*b/", {"star.jar"}},
    };
    const auto found = folders.find(folder);
    // False means the folder cannot be read; "empty/" is readable and gives true with no names.
    if (found == folders.end()) return false;
    names = found->second;
    return true;
}

// Name order is byte order: '.' sorts before 'B' and 'B' before 'a', hence .jar, B.JAR, a.jar,
// util.jar.
TEST(ClassPath, WildcardsStandForTheJarsOfTheirFolderInNameOrder) {
    const struct { const char* name; const char* classPath; char directorySeparator; const char* expanded; } cases[] = {
        {"no wildcard", "a.jar:lib:lib/x.jar", '/', "a.jar:lib:lib/x.jar"},
        {"folder", "lib/*", '/', "lib/.jar:lib/B.JAR:lib/a.jar:lib/util.jar"},
        {"working directory", "*", '/', "app.jar:z.jar"},
        {"among other entries", "first.jar:lib/*:last.jar", '/', "first.jar:lib/.jar:lib/B.JAR:lib/a.jar:lib/util.jar:last.jar"},
        {"empty entries stay", ":*:", '/', ":app.jar:z.jar:"},
        {"no jars: the entry goes", "a.jar:empty/*:b.jar", '/', "a.jar:b.jar"},
        {"missing folder: the entry goes", "missing/*:b.jar", '/', "b.jar"},
        {"only an empty wildcard", "empty/*", '/', ""},
        {"a star elsewhere is a name", "lib*:lib/*.jar:l*b/x.jar", '/', "lib*:lib/*.jar:l*b/x.jar"},
        {"a star in the folder's name", "l*b/*", '/', "l*b/star.jar"},
        {"backslash only where it separates folders", "lib\\*", '/', "lib\\*"},
        {"backslash on Windows", "lib\\*;lib/*", '\\', "lib\\w.jar;lib/.jar;lib/B.JAR;lib/a.jar;lib/util.jar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char listSeparator = c.directorySeparator == '\\' ? ';' : ':';
        EXPECT_EQ(c.expanded, expandClassPathWildcards(c.classPath, listSeparator, c.directorySeparator, listing).classPath);
    }
}

TEST(ClassPath, EachWildcardIsReportedWithItsJars) {
    const ExpandedClassPath expanded = expandClassPathWildcards("*:missing/*:empty/*", ':', '/', listing);
    // ASSERT stops the test here on a wrong count, as the indexing below would run past the end.
    ASSERT_EQ(3u, expanded.wildcards.size());
    EXPECT_EQ("*", expanded.wildcards[0].entry);
    EXPECT_EQ((std::vector<std::string>{"app.jar", "z.jar"}), expanded.wildcards[0].jars);
    EXPECT_TRUE(expanded.wildcards[0].folderRead);
    EXPECT_FALSE(expanded.wildcards[1].folderRead);
    EXPECT_TRUE(expanded.wildcards[2].folderRead);
    EXPECT_TRUE(expanded.wildcards[2].jars.empty());
}

}  // namespace
