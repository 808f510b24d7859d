// The start-up cache: the class data the VM archives on one start and maps on the next ones, kept
// per user and keyed by what it was made from, so that an update makes a new one by itself.
//
// How a cache comes to be, and which file of cache/ does each step:
//   1. list   a start finds none that fits its key and has its VM list the classes it loads; once the
//             application has ended it hands the list to a maker it starts (recording.cpp).
//   2. maker  that process, in the background, holds the key's lock, starts the launcher once more to
//             dump the cache and gives the file its finished name (maker.cpp).
//   3. dump   that one's VM writes the cache from the list and ends the process (dump.cpp).
//   4. map    the starts after map it, each behind a mark that tells the next start whether one died
//             with it (marks.cpp).
//   5. use    a few of them list their classes too; one that loaded a good share more than the cache's
//             list held hands its list to a maker as a first start does (use.cpp, recording.cpp).
// Beside them: what the runtime can make and the options each JDK refuses (mechanism.cpp), the key and
// its file stamps (key.cpp), the names and their exact reader (names.cpp), the whole-file hash
// (content_hash.cpp), the private folder and what may be removed (folder.cpp). What the files share
// is in internal.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/launch_settings.h"

// How the cache is made: a start lists the classes its VM loads (-XX:DumpLoadedClassList), which
// costs it next to nothing; a process of the launcher's own dumps a class data archive of that list
// in the background once the start has ended (-Xshare:dump); the starts after map it
// (-XX:SharedArchiveFile).
enum class CacheMechanism {
    kNone,              // the runtime cannot make a cache (before JDK 13)
    kStaticArchive,     // the archive (JDK 13 to 24)
    kAheadOfTimeCache,  // the archive, with its classes linked ahead of time too (-XX:+AOTClassLinking, JDK 25 on)
};

// The feature version of the runtime whose "release" file holds `releaseText` (its JAVA_VERSION:
// "17.0.15" is 17, "1.8.0_392" is 8); 0 when it names none.
int runtimeFeatureVersion(std::string_view releaseText);

CacheMechanism cacheMechanismFor(int featureVersion);

// The first of `tokens` that already decides about class data sharing or the ahead-of-time cache
// (-Xshare:..., -XX:SharedArchiveFile, -XX:AOTCache ...); empty when none does.
std::string classDataOption(const std::vector<std::string>& tokens);

// 64-bit FNV-1a of `bytes`, continued from `hash`.
constexpr uint64_t kFnvStart = 14695981039346656037ull;
uint64_t fnv1a(std::string_view bytes, uint64_t hash = kFnvStart);

// A hash of a whole file, fed piece by piece: fast enough for tens of megabytes at every start (eight
// bytes a step, in four lanes), and meant for damage, not for an adversary.
struct ContentHash {
    uint64_t lanes[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull};
    uint64_t length = 0;
    unsigned char pending[32] = {};  // the bytes of a block that the next piece ends
};
void addToHash(ContentHash& hash, std::string_view bytes);
uint32_t hashValue(const ContentHash& hash);

// What a finished cache file's name holds beside the executable's name: the key of what it was made
// from, and its size and the hash of its bytes as they were when it was made, which tell a file cut
// short or changed anywhere since (the VMs check little of a file past its header, and one damaged
// further in may crash the VM or send it into an endless loop).
struct CacheFile {
    uint64_t key = 0;
    uint64_t size = 0;
    uint32_t hash = 0;
};

// "<stem>-<key, 16 hex digits>-<size>-<hash, 8 hex digits>.jsa" (".aot" for the ahead-of-time cache).
std::string cacheFileName(std::string_view stem, const CacheFile& file, CacheMechanism mechanism);

// A name in the cache folder as the launcher reads it: one of the names it writes for `stem`, spelled
// exactly as it writes them, or kOther, which it never touches.
struct CacheName {
    enum Kind {
        kOther,
        kFinished,     // cacheFileName's
        kTemporary,    // "<stem>-<key>-<process>.tmp": what a start or a maker has its VM write
        kVmTemporary,  // "<stem>-<key>-<process>.tmp.config": the classes the maker's dumping VM loaded
                       // (earlier launchers: what their VM wrote beside the .tmp)
        kMark,         // "<stem>-<key>-<process>.starting": a start creates its VM with the key's cache
        kRecord,       // "<stem>-<key>-<process>.record": what a maker makes the key's cache from
        kLock,         // "<stem>-<key>-0.lock": the key's maker holds the lock on it
        kCount,        // "<stem>-<key>-<classes>.count": the classes of the list the key's cache was
                       // made from; its size counts the starts that mapped that cache
    } kind = kOther;
    uint64_t key = 0;
    unsigned long process = 0;  // the start's process number (kCount: the classes); not for kFinished
    CacheFile file{};           // kFinished only
    CacheMechanism mechanism = CacheMechanism::kNone;  // kFinished only
};
CacheName readCacheFileName(std::string_view stem, std::string_view name);
// The name of `kind` (not kFinished, not kOther) for `key` and `process`.
std::string cacheWorkFileName(std::string_view stem, CacheName::Kind kind, uint64_t key, unsigned long process);

// Which starts that map a cache list their classes as well: listing costs such a start about 5 %
// (JDK 17) to 10 % (JDK 25), so only the first two after a first start's list made the cache, then
// one in 32. `starts` is how many mapped the cache before this one.
bool listsClassesWhileMapping(uint64_t starts);
// Whether a start that listed `listed` classes while it mapped a cache made from a list of `cached`
// has the cache made again from its list: it loaded at least a tenth more.
bool listMakesCacheAgain(uint64_t listed, uint64_t cached);
// The classes of a class list (-XX:DumpLoadedClassList) fed piece by piece: each line that names
// one; comments ("#") and the VM's other entries ("@lambda-proxy", "@cp") do not.
struct ClassListCount {
    uint64_t classes = 0;
    bool lineStart = true;
};
void countListedClasses(ClassListCount& count, std::string_view piece);

// The first of `tokens` with which the VM cannot make a cache of `mechanism`: it would end at start
// ("Cannot use the following option when dumping the shared archive") or fail to make one at every
// start. Empty when there is none.
std::string optionRefusedWhileArchiving(const std::vector<std::string>& tokens, CacheMechanism mechanism);

// Whether the VM option `token` only writes output (-Xlog, -Xloggc:, -verbose, -XX:ErrorFile=,
// -XX:+HeapDumpOnOutOfMemoryError, -XX:StartFlightRecording ...) or runs a command on an event, which
// the VM that writes the cache is not given: it would write over the application's files.
bool writesOnlyOutput(const std::string& token);

// The key of what a cache for `settings` is made from: the runtime's VM library; every file the VM
// reads classes from (each class-path and module-path jar, the jars of a module-path folder, and the
// jars beside each class-path jar, which its manifest's Class-Path may name), each by its full path,
// size and time; the options that decide what the VM archives (keyedOptionText), those of
// JAVA_TOOL_OPTIONS and _JAVA_OPTIONS included; the main module.
uint64_t startupCacheKey(const LaunchSettings& settings, CacheMechanism mechanism);

// The options that decide whether a cache fits, in the form the key takes them: a system property by
// its name alone, since its value may change from start to start (a folder of the start's) without
// touching the classes the VM archives.
std::string keyedOptionText(const std::vector<std::string>& tokens);

// Adds the options that make or use the start-up cache that `settings` ask for, in front of the
// vendor's own options (behind -Duser.start.dir), so that theirs still decide what they set. Adds
// none, and the trace says why, when the runtime cannot make one, an option already decides about
// class data or is one the VM refuses while archiving, the folder is not this user's alone, or (to
// make one) the start has program arguments; nothing here ends the launch.
void addStartupCacheOptions(const LaunchSettings& settings, const ProgramArguments& programArguments,
                            VmOptions& vmOptions);

// Once the VM has ended with `status` (DestroyJavaVM returned, or the process is about to end through
// the VM's exit hook), hands what the VM recorded to a maker it starts in the background when the
// start ended as the application meant it to (status 0, or the one of Restart-Exit-Code=), else
// removes it; or removes the mark of a start that mapped a cache. Runs once.
void finishStartupCache(int status);

// What a process that the launcher started in the background does for the start-up cache. The
// variable LAUNCHER_STARTUP_CACHE tells it: "make-<key>-<process>" (the start that recorded), or
// "dump-<key>-<process>" (the maker whose record the VM is to make the cache from).
struct StartupCacheJob {
    enum Kind { kNone, kMake, kDump } kind = kNone;
    uint64_t key = 0;
    unsigned long process = 0;
};
std::string startupCacheJobText(const StartupCacheJob& job);
// kNone for any text startupCacheJobText does not write.
StartupCacheJob readStartupCacheJob(std::string_view text);

// The job of this process, read from the variable, which is then removed so that nothing the job
// starts inherits it; kNone for a start of the user's.
StartupCacheJob takeStartupCacheJob();

// Whether `job` is one that a start or a maker of these settings handed this process: its files are
// there (the start's list, or the maker's record), or the start it names still runs (a maker's), or,
// where the settings give no cache, the process it names runs. A variable left in a user's environment names none; the trace says so, and the
// process is a start of the user's.
bool confirmStartupCacheJob(const StartupCacheJob& job, const LaunchSettings& settings);

// The maker's work, for the settings the start read again; gives the exit status. The maker waits
// for the start's record, makes sure that no other maker makes the same cache, starts the launcher
// again to have its VM write the cache from the record (dumpStartupCache), and gives the cache its
// name. Nothing is made, and the files are removed, when the settings no longer give the record's key
// or anything fails. Shows nothing.
int makeStartupCache(const StartupCacheJob& job, const LaunchSettings& settings);

// The work of the process the maker started: creates the VM that writes the cache from the maker's
// record with `vmOptions` (less those that only write output), which ends the process itself; the
// exit status when the settings no longer give the record's key, the maker has ended (no one would
// name the cache) or the VM cannot be created. Shows nothing.
int dumpStartupCache(const StartupCacheJob& job, const LaunchSettings& settings, VmOptions& vmOptions);
