#include "cache/startup_cache.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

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
        {"app-0123456789abcdef-4711.count", K::kCount, 4711},
        {"app-0123456789abcdef-0.count", K::kCount, 0},
        {"app-0123456789abcdef-04711.count", K::kOther, 0},
        {"app-0123456789abcdef-4711.count.tmp", K::kOther, 0},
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
