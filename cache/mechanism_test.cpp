#include "cache/startup_cache.h"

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

}  // namespace
