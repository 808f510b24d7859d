#include "vmhost/startup_cache.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(StartupCache, FeatureVersionFromTheReleaseFile) {
    const struct { const char* text; int version; } cases[] = {
        {"IMPLEMENTOR=\"Debian\"\nJAVA_RUNTIME_VERSION=\"17.0.15+6\"\nJAVA_VERSION=\"17.0.15\"\n", 17},
        {"JAVA_VERSION=\"25\"\r\n", 25},
        {"JAVA_VERSION=\"1.8.0_392\"\n", 8},
        {"JAVA_VERSION=\"13-ea\"\n", 13},
        // The runtime's own version, not a key that merely ends in the same name.
        {"IMPLEMENTOR_JAVA_VERSION=\"21\"\nJAVA_VERSION=\"11.0.2\"\n", 11},
        {"IMPLEMENTOR_JAVA_VERSION=\"21\"\n", 0},
        {"JAVA_VERSION=17\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.version, runtimeFeatureVersion(c.text));
    }
}

TEST(StartupCache, MechanismByFeatureVersion) {
    const struct { int version; CacheMechanism mechanism; } cases[] = {
        {0, CacheMechanism::kNone},
        {8, CacheMechanism::kNone},
        {12, CacheMechanism::kNone},
        {13, CacheMechanism::kDynamicArchive},
        {17, CacheMechanism::kDynamicArchive},
        {24, CacheMechanism::kDynamicArchive},
        {25, CacheMechanism::kAheadOfTimeCache},
        {26, CacheMechanism::kAheadOfTimeCache},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(c.mechanism, cacheMechanismFor(c.version));
    }
}

TEST(StartupCache, TheVendorsClassDataOptionsStand) {
    using Tokens = std::vector<std::string>;
    const struct { Tokens tokens; const char* option; } cases[] = {
        {{}, ""},
        {{"-Xmx1g", "-Dx=-Xshare:off", "-Xlog:cds"}, ""},
        {{"-Xmx1g", "-Xshare:off"}, "-Xshare:off"},
        {{"-XX:SharedArchiveFile=app.jsa"}, "-XX:SharedArchiveFile=app.jsa"},
        {{"-XX:ArchiveClassesAtExit=a.jsa"}, "-XX:ArchiveClassesAtExit=a.jsa"},
        {{"-XX:+AutoCreateSharedArchive"}, "-XX:+AutoCreateSharedArchive"},
        {{"-XX:-UseSharedSpaces"}, "-XX:-UseSharedSpaces"},
        {{"-XX:AOTCache=app.aot"}, "-XX:AOTCache=app.aot"},
        {{"-XX:AOTMode=off"}, "-XX:AOTMode=off"},
        {{"-XX:AOTCacheOutput=app.aot"}, "-XX:AOTCacheOutput=app.aot"},
        {{"-XX:AOTConfiguration=app.conf"}, "-XX:AOTConfiguration=app.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(c.option, classDataOption(c.tokens));
    }
}

TEST(StartupCache, Fnv1a64) {
    EXPECT_EQ(0xcbf29ce484222325ull, fnv1a(""));
    EXPECT_EQ(0xaf63dc4c8601ec8cull, fnv1a("a"));
    EXPECT_EQ(0x85944171f73967e8ull, fnv1a("foobar"));
    EXPECT_EQ(fnv1a("foobar"), fnv1a("bar", fnv1a("foo")));
}

TEST(StartupCache, FileNamesCarryKeySizeAndHead) {
    const CacheFile file{0x0123456789abcdefull, 10809344, 0xad619fbc};
    const std::string jsa = cacheFileName("app", file, CacheMechanism::kDynamicArchive);
    EXPECT_EQ("app-0123456789abcdef-10809344-ad619fbc.jsa", jsa);
    EXPECT_EQ("app-0123456789abcdef-10809344-ad619fbc.aot", cacheFileName("app", file, CacheMechanism::kAheadOfTimeCache));
    CacheFile read;
    ASSERT_TRUE(parseCacheFileName("app", jsa, CacheMechanism::kDynamicArchive, read));
    EXPECT_EQ(file.key, read.key);
    EXPECT_EQ(file.size, read.size);
    EXPECT_EQ(file.head, read.head);

    const struct { const char* name; bool finished; bool ours; } cases[] = {
        {"app-0123456789abcdef-10809344-ad619fbc.jsa", true, true},
        {"app-0123456789abcdef-10809344-ad619fbc.aot", false, true},
        {"app-0123456789abcdef-4711.tmp", false, true},
        {"app-0123456789abcdef-4711.tmp.config", false, true},
        {"app-x-0123456789abcdef-10809344-ad619fbc.jsa", false, false},
        {"app2-0123456789abcdef-10809344-ad619fbc.jsa", false, false},
        {"ap-0123456789abcdef-10809344-ad619fbc.jsa", false, false},
        {"app-0123456789ABCDEF-10809344-ad619fbc.jsa", false, false},
        {"app-0123456789abcde-10809344-ad619fbc.jsa", false, false},
        {"app-0123456789abcdef--ad619fbc.jsa", false, true},
        {"app-0123456789abcdef-10809344-ad619fb.jsa", false, true},
        {"app-0123456789abcdef-1080x344-ad619fbc.jsa", false, true},
        {"app-0123456789abcdef-10809344-ad619fbc.jsa.tmp", false, true},
        {"app.jsa", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.finished, parseCacheFileName("app", c.name, CacheMechanism::kDynamicArchive, read));
        EXPECT_EQ(c.ours, isCacheFileOf("app", c.name));
    }
}

TEST(StartupCache, SettingOfTheKey) {
    const std::string sub = std::string("cache") + platform::kDirectorySeparator + "x";
    const struct { const char* value; std::string setting; } cases[] = {
        {"", ""},
        {"off", ""},
        {"auto", "auto"},
        {"Auto", platform::fullPath("Auto")},
        {"offline", platform::fullPath("offline")},
        {"cache/x", platform::fullPath(sub)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.setting, startupCacheSetting(c.value));
    }
}

}  // namespace
