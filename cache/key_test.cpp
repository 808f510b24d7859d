#include "cache/startup_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>

#include "platform/platform.h"

namespace {

TEST(StartupCache, Fnv1a64) {
    EXPECT_EQ(0xcbf29ce484222325ull, fnv1a(""));
    EXPECT_EQ(0xaf63dc4c8601ec8cull, fnv1a("a"));
    EXPECT_EQ(0x85944171f73967e8ull, fnv1a("foobar"));
    EXPECT_EQ(fnv1a("foobar"), fnv1a("bar", fnv1a("foo")));
}

TEST(StartupCache, TheKeyTakesPropertiesByNameAndOtherOptionsWhole) {
    using Tokens = std::vector<std::string>;
    const Tokens base{"-Xmx64m", "-Dapp.docs=/home/a", "--add-modules=java.desktop"};
    const struct { const char* label; Tokens tokens; bool same; } cases[] = {
        {"another property value", {"-Xmx64m", "-Dapp.docs=/tmp/b", "--add-modules=java.desktop"}, true},
        {"another heap", {"-Xmx128m", "-Dapp.docs=/home/a", "--add-modules=java.desktop"}, false},
        {"another module", {"-Xmx64m", "-Dapp.docs=/home/a", "--add-modules=java.sql"}, false},
        {"another property", {"-Xmx64m", "-Dapp.doc=/home/a", "--add-modules=java.desktop"}, false},
        {"one more option", {"-Xmx64m", "-Dapp.docs=/home/a", "--add-modules=java.desktop", "-ea"}, false},
        {"options joined", {"-Xmx64m-Dapp.docs=/home/a", "--add-modules=java.desktop"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.same, keyedOptionText(base) == keyedOptionText(c.tokens));
    }
}

// Every file the VM reads classes from, and each option that decides what it archives, is in the key;
// a value that changes from start to start is not. Each change is made to what the previous row left.
TEST(StartupCache, TheKeyFollowsWhatTheCacheIsMadeFrom) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("startup-cache-key-" + std::to_string(platform::processId()));
    fs::remove_all(root);
    for (const char* folder : {"vm/server", "lib/lib/ext", "mods", "boot", "env-boot", "env-mods", "cp", "old"})
        fs::create_directories(root / folder);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(root / name, std::ios::binary) << bytes;
    };
    // A file rewritten, its time kept or moved on by a second.
    const auto rewrite = [&](const std::string& name, const std::string& bytes, bool keepTime) {
        const fs::file_time_type time = fs::last_write_time(root / name);
        write(name, bytes);
        fs::last_write_time(root / name, keepTime ? time : time + std::chrono::seconds(1));
    };
    const std::string vmLibrary = std::string("vm/server/") + platform::kVmLibraryName;
    write(vmLibrary, "vm");
    write("lib/app.jar", "app");
    write("lib/util.jar", "util");
    write("mods/m.jar", "m");
    write("boot/b.jar", "b");
    write("lib/lib/ext/zem.jar", "zem");
    for (const char* jar : {"env-boot/e.jar", "env-mods/x.jar", "cp/p.jar", "old/q.jar"}) write(jar, jar);
    const auto in = [&](const char* name) { return (root / name).string(); };
    LaunchSettings settings;
    settings.vmDirectory = (root / "vm").string();
    settings.classPath = (root / "lib" / "app.jar").string();
    settings.vmArguments = {"--module-path=" + (root / "mods").string(), "-Xbootclasspath/a:" + (root / "boot" / "b.jar").string(),
                            "-Xmx64m", "-Dapp.docs=/home/a"};
    const struct {
        const char* label;
        std::function<void(LaunchSettings&)> change;
        bool changesKey;
    } cases[] = {
        {"nothing", [](LaunchSettings&) {}, false},
        {"the VM library, its time", [&](LaunchSettings&) { rewrite(vmLibrary, "vm", false); }, true},
        {"a class-path jar, its size alone", [&](LaunchSettings&) { rewrite("lib/app.jar", "app 2", true); }, true},
        {"a class-path jar, its time alone", [&](LaunchSettings&) { rewrite("lib/app.jar", "app 2", false); }, true},
        {"a jar beside a class-path jar, which its manifest may name", [&](LaunchSettings&) { rewrite("lib/util.jar", "util", false); }, true},
        {"a jar of a module-path folder", [&](LaunchSettings&) { rewrite("mods/m.jar", "m", false); }, true},
        {"a jar added to a module-path folder", [&](LaunchSettings&) { write("mods/n.jar", "n"); }, true},
        {"a jar of -Xbootclasspath/a", [&](LaunchSettings&) { rewrite("boot/b.jar", "b", false); }, true},
        {"a file that is no jar beside one", [&](LaunchSettings&) { write("lib/notes.txt", "x"); }, false},
        {"an option", [](LaunchSettings& s) { s.vmArguments[2] = "-Xmx128m"; }, true},
        {"a property's value", [](LaunchSettings& s) { s.vmArguments[3] = "-Dapp.docs=/tmp/b"; }, false},
        {"the main module", [](LaunchSettings& s) { s.mainModule = "app"; }, true},
        {"an option of the user's environment",
         [](LaunchSettings&) { platform::setEnvironmentVariable("JAVA_TOOL_OPTIONS", "--add-modules=java.sql"); }, true},
        {"another variable of the VM's",
         [](LaunchSettings&) { platform::setEnvironmentVariable("_JAVA_OPTIONS", "-Dapp.mode=1"); }, true},
        {"a jar two folders below a class-path jar's folder (Class-Path: lib/ext/zem.jar)",
         [&](LaunchSettings&) { rewrite("lib/lib/ext/zem.jar", "zem", false); }, true},
        {"-Xbootclasspath/a in JAVA_TOOL_OPTIONS",
         [&](LaunchSettings&) { platform::setEnvironmentVariable("JAVA_TOOL_OPTIONS", "-Xbootclasspath/a:" + in("env-boot/e.jar")); }, true},
        {"a jar of JAVA_TOOL_OPTIONS' -Xbootclasspath/a", [&](LaunchSettings&) { rewrite("env-boot/e.jar", "e", false); }, true},
        {"--module-path in _JAVA_OPTIONS",
         [&](LaunchSettings&) { platform::setEnvironmentVariable("_JAVA_OPTIONS", "--module-path=" + in("env-mods")); }, true},
        {"a jar of _JAVA_OPTIONS' module-path folder", [&](LaunchSettings&) { rewrite("env-mods/x.jar", "x", false); }, true},
        {"the class path as a property, the last of two, with no Class-Path=",
         [&](LaunchSettings& s) {
             s.classPath.clear();
             s.vmArguments.push_back("-Djava.class.path=" + in("old/q.jar"));
             s.vmArguments.push_back("-Djava.class.path=" + in("cp/p.jar"));
         },
         true},
        {"the property's jar", [&](LaunchSettings&) { rewrite("cp/p.jar", "p", false); }, true},
        {"the jar of a property that a later one replaces", [&](LaunchSettings&) { rewrite("old/q.jar", "q", false); }, false},
        {"Class-Path= again, after which the property is not the class path",
         [&](LaunchSettings& s) { s.classPath = in("lib/app.jar"); }, true},
        {"the jar of a property that Class-Path= replaces", [&](LaunchSettings&) { rewrite("cp/p.jar", "p", false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const uint64_t before = startupCacheKey(settings, CacheMechanism::kStaticArchive);
        c.change(settings);
        EXPECT_EQ(c.changesKey, before != startupCacheKey(settings, CacheMechanism::kStaticArchive));
    }
    EXPECT_NE(startupCacheKey(settings, CacheMechanism::kStaticArchive),
              startupCacheKey(settings, CacheMechanism::kAheadOfTimeCache));
    platform::removeEnvironmentVariable("JAVA_TOOL_OPTIONS");
    platform::removeEnvironmentVariable("_JAVA_OPTIONS");
    fs::remove_all(root);
}

TEST(StartupCache, SettingOfTheKey) {
    const std::string sub = std::string("cache") + platform::kDirectorySeparator + "x";
    const struct { const char* value; std::string setting; } cases[] = {
        {"", ""},
        {"off", ""},
        {"auto", "auto"},
        {"Auto", "auto"},
        {"AUTO", "auto"},
        {" auto\t", "auto"},
        {"Off", ""},
        {"OFF", ""},
        {"off ", ""},
        {"\toff", ""},
        {" ", ""},
        {"offline", platform::fullPath("offline")},
        {"o ff", platform::fullPath("o ff")},
        {"false", platform::fullPath("false")},
        {"0", platform::fullPath("0")},
        {"cache/x", platform::fullPath(sub)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.setting, startupCacheSetting(c.value));
    }
}

}  // namespace
