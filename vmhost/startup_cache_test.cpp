#include "vmhost/startup_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/platform.h"

namespace {

// The test binary started again by the case below: it does what the variable says before any test runs.
const bool kStartedAgain = [] {
    std::string role;
    if (!platform::getEnvironmentVariable("LAUNCHER_TEST_AGAIN", role)) return false;
    if (role == "hang") platform::waitForever();
    std::exit(7);
}();

// The maker's VM that writes the cache runs within a bound: one that runs past it (a stopped process,
// a VM that loops) would keep the key's lock for good.
TEST(StartupCache, TheDumpRunsWithinItsBound) {
    const struct { const char* role; unsigned long bound; int status; } cases[] = {
        {"exit", 60000, 7},
        {"hang", 300, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        platform::setEnvironmentVariable("LAUNCHER_TEST_AGAIN", c.role);
        EXPECT_EQ(c.status, platform::runAgainInBackground(platform::currentDirectory(), c.bound));
    }
    platform::removeEnvironmentVariable("LAUNCHER_TEST_AGAIN");
    EXPECT_FALSE(kStartedAgain);
}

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
        {13, CacheMechanism::kStaticArchive},
        {17, CacheMechanism::kStaticArchive},
        {24, CacheMechanism::kStaticArchive},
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

uint32_t hashOf(std::string_view bytes, size_t pieceLength) {
    ContentHash hash;
    for (size_t at = 0; at < bytes.size(); at += pieceLength) addToHash(hash, bytes.substr(at, pieceLength));
    return hashValue(hash);
}

// The hash of a cache file's bytes, which its name holds: read in pieces of any length, and changed by
// any change of a byte, by bytes cut off or added, even zeros.
TEST(StartupCache, ContentHashSeesEveryByte) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + i / 3);
    const uint32_t whole = hashOf(bytes, bytes.size());
    for (const size_t piece : {1, 3, 31, 32, 33, 64, 999}) EXPECT_EQ(whole, hashOf(bytes, piece)) << piece;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        ASSERT_NE(whole, hashOf(changed, 64)) << at;
    }
    for (const size_t length : {0, 1, 31, 32, 999}) EXPECT_NE(whole, hashOf(bytes.substr(0, length), 64)) << length;
    EXPECT_NE(hashOf(std::string(32, '\0'), 64), hashOf(std::string(33, '\0'), 64));
    EXPECT_NE(hashOf("", 1), hashOf(std::string(1, '\0'), 1));
    // The Wine tests name cache files with a copy of this hash of their own.
    EXPECT_EQ(3034346131u, hashOf("launcher", 3));
    std::string counted;
    for (int i = 0; i < 100; ++i) counted += static_cast<char>(i);
    EXPECT_EQ(1006955577u, hashOf(counted, 7));
}

TEST(StartupCache, FileNamesCarryKeySizeAndHash) {
    const CacheFile file{0x0123456789abcdefull, 10809344, 0xad619fbc};
    const std::string jsa = cacheFileName("app", file, CacheMechanism::kStaticArchive);
    EXPECT_EQ("app-0123456789abcdef-10809344-ad619fbc.jsa", jsa);
    EXPECT_EQ("app-0123456789abcdef-10809344-ad619fbc.aot", cacheFileName("app", file, CacheMechanism::kAheadOfTimeCache));
    const CacheName read = readCacheFileName("app", jsa);
    ASSERT_EQ(CacheName::kFinished, read.kind);
    EXPECT_EQ(CacheMechanism::kStaticArchive, read.mechanism);
    EXPECT_EQ(file.key, read.file.key);
    EXPECT_EQ(file.size, read.file.size);
    EXPECT_EQ(file.hash, read.file.hash);
}

// Only the names the launcher writes, spelled exactly as it writes them, are its own: anything else in
// the folder stays, however much it looks like one.
TEST(StartupCache, TheLauncherReadsOnlyTheNamesItWrites) {
    using K = CacheName::Kind;
    const struct { const char* name; K kind; unsigned long process; } cases[] = {
        {"app-0123456789abcdef-10809344-ad619fbc.jsa", K::kFinished, 0},
        {"app-0123456789abcdef-10809344-ad619fbc.aot", K::kFinished, 0},
        {"app-0123456789abcdef-0-00000000.jsa", K::kFinished, 0},
        {"app-0123456789abcdef-4711.tmp", K::kTemporary, 4711},
        {"app-0123456789abcdef-4711.tmp.config", K::kVmTemporary, 4711},
        {"app-0123456789abcdef-4294967295.starting", K::kMark, 4294967295ul},
        {"app-0123456789abcdef-4711.record", K::kRecord, 4711},
        {"app-0123456789abcdef-4711.record.1", K::kOther, 0},
        {"app-0123456789abcdef-0.lock", K::kLock, 0},
        {"app-0123456789abcdef-00.lock", K::kOther, 0},
        // Names that others write: a crash log stamped in microseconds, notes, a plugin jar.
        {"app-1765708800000000-crash.log", K::kOther, 0},
        {"app-0123456789abcdef-notes.txt", K::kOther, 0},
        {"app-20261214104000ab-plugin.jar", K::kOther, 0},
        {"app-0123456789abcdef-4711.tmp.bak", K::kOther, 0},
        {"app-0123456789abcdef-4711.starting.old", K::kOther, 0},
        {"app-0123456789abcdef-10809344-ad619fbc.jsa.tmp", K::kOther, 0},
        {"app-0123456789abcdef-10809344-ad619fbc.jar", K::kOther, 0},
        // Not spelled as the launcher spells them.
        {"app-0123456789abcdef-010809344-ad619fbc.jsa", K::kOther, 0},
        {"app-0123456789abcdef-04711.tmp", K::kOther, 0},
        {"app-0123456789abcdef-4294967296.tmp", K::kOther, 0},
        {"app-0123456789ABCDEF-10809344-ad619fbc.jsa", K::kOther, 0},
        {"app-0123456789abcdef-10809344-AD619FBC.jsa", K::kOther, 0},
        {"app-0123456789abcde-10809344-ad619fbc.jsa", K::kOther, 0},
        {"app-0123456789abcdef--ad619fbc.jsa", K::kOther, 0},
        {"app-0123456789abcdef-10809344-ad619fb.jsa", K::kOther, 0},
        {"app-0123456789abcdef-10809344-1ad619fbc.jsa", K::kOther, 0},
        {"app-0123456789abcdef-1080x344-ad619fbc.jsa", K::kOther, 0},
        {"app-0123456789abcdef-.tmp", K::kOther, 0},
        // Another executable's.
        {"app-x-0123456789abcdef-10809344-ad619fbc.jsa", K::kOther, 0},
        {"app2-0123456789abcdef-10809344-ad619fbc.jsa", K::kOther, 0},
        {"ap-0123456789abcdef-10809344-ad619fbc.jsa", K::kOther, 0},
        {"app.jsa", K::kOther, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CacheName read = readCacheFileName("app", c.name);
        EXPECT_EQ(c.kind, read.kind);
        EXPECT_EQ(c.process, read.process);
        if (c.kind == K::kOther || c.kind == K::kFinished) continue;
        EXPECT_EQ(0x0123456789abcdefull, read.key);
        EXPECT_EQ(c.name, cacheWorkFileName("app", c.kind, read.key, read.process));
    }
}

// Each runtime's own refusals: another object layout for JDK 13 to 24's dynamic archive, an
// application class loader for JDK 25's cache; an agent for both, whose VMs write with -Xshare:dump.
TEST(StartupCache, OptionsOneMechanismRefuses) {
    using Tokens = std::vector<std::string>;
    const struct { Tokens tokens; bool dynamic; bool aheadOfTime; } cases[] = {
        {{"-agentlib:jdwp=transport=dt_socket"}, true, true},
        {{"-agentpath:/opt/a.so"}, true, true},
        {{"-javaagent:agent.jar"}, true, true},
        {{"-XX:-UseCompressedClassPointers"}, true, false},
        {{"-XX:ObjectAlignmentInBytes=16"}, true, false},
        {{"-XX:+UseCompressedClassPointers", "-XX:-UseCompressedOops", "-XX:+UseZGC"}, false, false},
        {{"-Djava.system.class.loader=app.Loader"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tokens[0]);
        EXPECT_EQ(c.dynamic, !optionRefusedWhileArchiving(c.tokens, CacheMechanism::kStaticArchive).empty());
        EXPECT_EQ(c.aheadOfTime, !optionRefusedWhileArchiving(c.tokens, CacheMechanism::kAheadOfTimeCache).empty());
    }
}

TEST(StartupCache, OptionsTheVmRefusesWhileArchiving) {
    using Tokens = std::vector<std::string>;
    const struct { Tokens tokens; const char* refused; } cases[] = {
        {{}, ""},
        {{"-Xmx64m", "--module-path=mods", "--add-modules=ALL-MODULE-PATH", "-Dx=--limit-modules"}, ""},
        {{"-Xmx64m", "--limit-modules=java.base"}, "--limit-modules=java.base"},
        {{"--upgrade-module-path=up"}, "--upgrade-module-path=up"},
        {{"--patch-module=java.base=p"}, "--patch-module=java.base=p"},
        {{"-Djdk.module.limitmods=java.base"}, "-Djdk.module.limitmods=java.base"},
        {{"-Djdk.module.upgrade.path=up"}, "-Djdk.module.upgrade.path=up"},
        {{"-Djdk.module.patch.0=java.base=p"}, "-Djdk.module.patch.0=java.base=p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        EXPECT_EQ(c.refused, optionRefusedWhileArchiving(c.tokens, CacheMechanism::kAheadOfTimeCache));
        EXPECT_EQ(c.refused, optionRefusedWhileArchiving(c.tokens, CacheMechanism::kStaticArchive));
    }
}

// A property's value may hold the start's own folder (%STARTDIR%): it must not make a new cache at
// each start. Every other option, and a property's name, decide what the VM archives.
TEST(StartupCache, TheVmThatWritesTheCacheGetsNoOptionThatOnlyWritesOutput) {
    const struct { const char* token; bool output; } cases[] = {
        {"-Xlog", true}, {"-Xlog:gc*:file=logs/gc.log", true}, {"-Xlog:disable", true}, {"-Xloggc:gc.log", true},
        {"-verbose", true}, {"-verbose:class", true}, {"-XX:ErrorFile=logs/hs_err.log", true},
        {"-XX:HeapDumpPath=dumps", true}, {"-XX:+HeapDumpOnOutOfMemoryError", true}, {"-XX:-HeapDumpOnOutOfMemoryError", true},
        {"-XX:StartFlightRecording=filename=app.jfr", true}, {"-XX:StartFlightRecording", true},
        {"-XX:+PrintCompilation", true}, {"-XX:OnOutOfMemoryError=kill -9 %p", true}, {"-XX:LogFile=vm.log", true},
        {"-Xlogging", false}, {"-verbosely", false}, {"-XX:+UnlockDiagnosticVMOptions", false}, {"-XX:ErrorFileX=1", false},
        {"-XX:+UseG1GC", false}, {"-Xmx512m", false}, {"-Dapp.log=-Xlog", false}, {"-XX:MaxRAMPercentage=50", false},
        {"-Djava.class.path=lib/app.jar", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(c.output, writesOnlyOutput(c.token));
    }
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

// A process started with the variable does a cache's work only when it holds exactly what the launcher
// writes into it; a user's stray value leaves a start a start.
TEST(StartupCache, AJobIsReadOnlyAsTheLauncherWritesIt) {
    using J = StartupCacheJob;
    const struct { const char* text; J::Kind kind; uint64_t key; unsigned long process; } cases[] = {
        {"make-0123456789abcdef-4711", J::kMake, 0x0123456789abcdefull, 4711},
        {"dump-fedcba9876543210-4294967295", J::kDump, 0xfedcba9876543210ull, 4294967295ul},
        {"make-0123456789abcdef-4294967296", J::kNone, 0, 0},
        {"make-0123456789abcdef-04711", J::kNone, 0, 0},
        {"make-0123456789ABCDEF-4711", J::kNone, 0, 0},
        {"make-0123456789abcdef-", J::kNone, 0, 0},
        {"make-0123456789abcde-4711", J::kNone, 0, 0},
        {"done-0123456789abcdef-4711", J::kNone, 0, 0},
        {"make-0123456789abcdef-4711 ", J::kNone, 0, 0},
        {"1", J::kNone, 0, 0},
        {"", J::kNone, 0, 0},
    };
    for (const auto& c : cases) {
        const J job = readStartupCacheJob(c.text);
        EXPECT_EQ(c.kind, job.kind) << c.text;
        if (c.kind == J::kNone) continue;
        EXPECT_EQ(c.key, job.key) << c.text;
        EXPECT_EQ(c.process, job.process) << c.text;
        EXPECT_EQ(c.text, startupCacheJobText(job));
    }
}
