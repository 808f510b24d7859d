#include "vmhost/startup_cache.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <utility>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// A cache is made only where it leaves this much free: it takes tens of megabytes, and a VM whose
// archive write fails at exit may end the process with status 1 (JDK 17).
constexpr uint64_t kLeastFreeBytes = 256ull << 20;
// Files a start removes at most: old caches, and what ended starts left.
constexpr int kMostRemoved = 16;
int removedSoFar = 0;
// The folder of the launcher's own inside the one the key names, so that no file of anyone else's
// ever stands beside its files.
constexpr char kOwnFolder[] = "startup-cache";

const char* const kClassDataOptions[] = {
    "-Xshare:", "-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=", "-XX:+AutoCreateSharedArchive",
    "-XX:-AutoCreateSharedArchive", "-XX:SharedClassListFile=", "-XX:DumpLoadedClassList=", "-XX:+UseSharedSpaces",
    "-XX:-UseSharedSpaces", "-XX:AOTCache=", "-XX:AOTCacheOutput=", "-XX:AOTMode=", "-XX:AOTConfiguration=",
    "-XX:+RecordDynamicDumpInfo",
};

// What the VM refuses while it writes either archive (JDK 17 and 25 alike), as options and as the
// properties they stand for: it ends at start with "Cannot use the following option when dumping the
// shared archive".
// An agent too ("Must enable AllowArchivingWithJavaAgent", "CDS dumping does not support native JVMTI
// agent"): JDK 25 writes its cache with -Xshare:dump as well.
const char* const kRefusedWhileArchiving[] = {
    "--limit-modules", "--upgrade-module-path", "--patch-module",
    "-Djdk.module.limitmods=", "-Djdk.module.upgrade.path=", "-Djdk.module.patch.",
    "-agentlib:", "-agentpath:", "-javaagent:",
};
// What JDK 13 to 24 refuse besides while they record or write an archive: a layout of objects that
// their class data sharing does not take.
const char* const kRefusedWhileArchivingStatically[] = {"-XX:-UseCompressedClassPointers", "-XX:ObjectAlignmentInBytes="};
// What JDK 25 cannot make its cache with: with a class loader of the application's own as the system
// one, the VM that assembles the cache from the record fails, at every start.
const char* const kRefusedWhileMakingAheadOfTimeCache[] = {"-Djava.system.class.loader="};
// The VM's flags that only write output, to files of the application's or to streams, or run a
// command on an event (both JDKs, -XX:+PrintFlagsFinal): the VM that writes the cache would overwrite
// the application's logs and recordings with its own.
const char* const kOutputFlags[] = {
    "ErrorFile", "HeapDumpPath", "HeapDumpOnOutOfMemoryError", "HeapDumpBeforeFullGC", "HeapDumpAfterFullGC",
    "StartFlightRecording", "FlightRecorderOptions", "FlightRecorder", "LogCompilation", "LogFile", "LogVMOutput",
    "PerfDataSaveToFile", "PerfDataSaveFile", "OnError", "OnOutOfMemoryError", "PrintCompilation", "PrintFlagsFinal",
    "PrintCommandLineFlags", "PrintVMOptions", "PrintNMTStatistics", "PrintClassHistogram", "PrintConcurrentLocks",
};
// Folders a start lists at most for the key: those of the class path's jars and below. A jar in the
// home folder would otherwise have the whole of it listed.
constexpr size_t kMostFoldersListed = 64;

const char* extensionOf(CacheMechanism mechanism) { return mechanism == CacheMechanism::kAheadOfTimeCache ? ".aot" : ".jsa"; }

std::string hex(uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

std::string decimal(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

// Reads all of `text` as a number in `base` (10, or 16 in lower case); false on anything else. A
// number past 64 bits wraps, and so never reads back as the name it came from.
bool readNumber(std::string_view text, int base, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Where the cache of a launch's settings lives and what it is made from: the same for the start and
// for the processes that make the cache in the background, which read the settings again.
struct CachePlace {
    CacheMechanism mechanism = CacheMechanism::kNone;
    std::string stem, folder;
    uint64_t key = 0;
};

// What the VM records for a cache, or the cache it maps, kept for the end of the VM's creation and
// of the launch.
struct PendingCache {
    CachePlace place;
    std::string temporary, mark, startFolder;
    std::optional<int> restartStatus;  // Restart-Exit-Code=, an end the application means too
    bool vmCreated = false;
};
PendingCache pending;
std::atomic<bool> pendingTaken{true};

// One trace line from pieces: composed in one loop here rather than by a chain of string additions
// at every call, which keeps the executable small.
void traceCache(std::initializer_list<std::string_view> pieces) {
    if (!tracing()) return;
    std::string line = "startup cache: ";
    for (std::string_view piece : pieces) line += piece;
    trace(line);
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder + platform::kDirectorySeparator + name;
}

uint64_t hashStamp(const std::string& path, uint64_t hash) {
    hash = fnv1a(path, hash);
    platform::FileStamp stamp;
    if (!platform::fileStamp(path, stamp)) return fnv1a(std::string_view("\0missing", 8), hash);
    hash = fnv1a(decimal(stamp.size), fnv1a(std::string_view("\0", 1), hash));
    return fnv1a(decimal(static_cast<uint64_t>(stamp.modified)), fnv1a(std::string_view("\0", 1), hash));
}

bool isJar(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".jar") == 0; }

// The jars directly in `folder`, in the order of their names.
std::vector<std::string> jarsIn(const std::string& folder) {
    std::vector<std::string> names, folders, jars;
    platform::filesAndFoldersIn(folder, names, folders);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (isJar(name)) jars.push_back(inFolder(folder, name));
    return jars;
}

// Hashes the jars in `folder` and in its folders `depth` levels down, by name, within the bound on the
// folders a start lists.
uint64_t hashJarsUnder(const std::string& folder, int depth, size_t& listed, uint64_t hash) {
    if (listed >= kMostFoldersListed) return hash;
    ++listed;
    std::vector<std::string> names, folders;
    platform::filesAndFoldersIn(folder, names, folders);
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : names)
        if (isJar(name)) hash = hashStamp(inFolder(folder, name), hash);
    if (depth > 0)
        for (const std::string& name : folders) hash = hashJarsUnder(inFolder(folder, name), depth - 1, listed, hash);
    return hash;
}

std::vector<std::string> optionsOfVariable(const char* variable) {
    std::string text;
    return platform::getEnvironmentVariable(variable, text) ? splitVmArguments(text) : std::vector<std::string>();
}

// The VM options of `settings` behind those of the two variables that the VM reads besides the
// launcher's.
std::vector<std::string> vmArgumentsWithEnvironment(const LaunchSettings& settings) {
    std::vector<std::string> options;
    for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"})
        for (std::string& token : optionsOfVariable(variable)) options.push_back(std::move(token));
    options.insert(options.end(), settings.vmArguments.begin(), settings.vmArguments.end());
    return options;
}

// The class path the VM takes: the last -Djava.class.path= it reads, in its order: JAVA_TOOL_OPTIONS,
// the launcher's options (the one of Class-Path=, -cp or -jar last), _JAVA_OPTIONS.
std::string vmClassPath(const LaunchSettings& settings) {
    std::string path;
    const auto take = [&path](const std::vector<std::string>& options) {
        for (const std::string& option : options)
            if (startsWith(option, "-Djava.class.path=")) path = option.substr(18);
    };
    take(optionsOfVariable("JAVA_TOOL_OPTIONS"));
    take(settings.vmArguments);
    if (!settings.classPath.empty()) path = settings.classPath;
    take(optionsOfVariable("_JAVA_OPTIONS"));
    return path;
}

std::string folderOf(const std::string& path) {
    const size_t split = path.rfind(platform::kDirectorySeparator);
    return split == std::string::npos ? std::string(".") : path.substr(0, split);
}

// Each entry of a search-path list as a full path.
std::vector<std::string> listEntries(std::string_view list) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(platform::kSearchPathSeparator, start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) entries.push_back(platform::fullPath(std::string(list.substr(start, end - start))));
        start = end + 1;
    }
    return entries;
}

// The class path's entries, and those that -Xbootclasspath/a adds: where the VM reads the classes it
// archives from files by their paths.
std::vector<std::string> archivedPathEntries(const LaunchSettings& settings) {
    std::vector<std::string> entries = listEntries(vmClassPath(settings));
    for (const std::string& argument : vmArgumentsWithEnvironment(settings))
        if (startsWith(argument, "-Xbootclasspath/a:"))
            for (std::string& entry : listEntries(std::string_view(argument).substr(18))) entries.push_back(std::move(entry));
    return entries;
}

// The entries of every --module-path=, the variables' too.
std::vector<std::string> modulePathEntries(const LaunchSettings& settings) {
    std::vector<std::string> entries;
    for (const std::string& argument : vmArgumentsWithEnvironment(settings))
        if (startsWith(argument, "--module-path="))
            for (std::string& entry : listEntries(std::string_view(argument).substr(14))) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace

uint64_t startupCacheKey(const LaunchSettings& settings, CacheMechanism mechanism) {
    // "recorded": a cache made from a start's record is not one that earlier launchers made at exit.
    uint64_t hash = fnv1a(std::string("recorded ") + extensionOf(mechanism));
    for (const char* kind : {"client", "server"})
        hash = hashStamp(inFolder(inFolder(*settings.vmDirectory, kind), platform::kVmLibraryName), hash);
    // A jar's manifest may name further jars by paths relative to its folder ("Class-Path:
    // lib/dep.jar"), which only a reading of the jar would tell: every jar in that folder and in the
    // two levels of folders below it stands in for them.
    std::vector<std::string> folders;
    size_t listed = 0;
    for (const std::string& entry : archivedPathEntries(settings)) {
        hash = hashStamp(entry, hash);
        const std::string folder = folderOf(entry);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        hash = hashJarsUnder(folder, 2, listed, hash);
    }
    for (const std::string& entry : modulePathEntries(settings)) {
        hash = hashStamp(entry, hash);
        if (platform::isDirectory(entry))
            for (const std::string& jar : jarsIn(entry)) hash = hashStamp(jar, hash);
    }
    // An option of the user's environment decides as much as the vendor's: a VM whose module options
    // differ from the archive's says so on standard output at every start.
    hash = fnv1a(keyedOptionText(vmArgumentsWithEnvironment(settings)), hash);
    hash = fnv1a(settings.mainModule.value_or(std::string()) + '\0', hash);
    return hash;
}

namespace {

std::string executableStem() {
    const std::string executable = platform::executablePath();
    const std::string config = deriveConfigFileName(executable.substr(executable.rfind(platform::kDirectorySeparator) + 1));
    return config.substr(0, config.size() - 4);
}

// The "%NAME%" in `value` whose variable is not set, which left it as written; empty when there is none.
std::string unsetVariable(const std::string& value) {
    for (size_t open = value.find('%'); open != std::string::npos; open = value.find('%', open + 1)) {
        const size_t close = value.find('%', open + 1);
        if (close == std::string::npos) break;
        const std::string name = value.substr(open + 1, close - open - 1);
        if (!name.empty() && name.find('=') == std::string::npos && !platform::isEnvironmentVariableDefined(name.c_str()))
            return value.substr(open, close - open + 1);
    }
    return std::string();
}

// The launcher's own folder for the key's value; empty, traced, when there is none to use.
std::string cacheFolder(const std::string& setting, const std::string& stem) {
    std::string named = setting;
    if (setting == "auto") {
        const std::string base = platform::userCacheFolder();
        if (base.empty() || !platform::isFullPath(base)) {
            traceCache({"the environment names no full path of a cache folder for this user (", base, "); no cache"});
            return std::string();
        }
        named = inFolder(base, stem);
    }
    const std::string unset = unsetVariable(named);
    if (!unset.empty()) {
        traceCache({"the folder ", named, " holds ", unset, ", a variable that is not set; no cache"});
        return std::string();
    }
    return inFolder(named, kOwnFolder);
}

// Whether the file went; one that cannot go (a FIFO, another user's) takes nothing of the bound.
bool removeCacheFile(const std::string& folder, const std::string& name) {
    if (removedSoFar >= kMostRemoved) return false;
    const bool gone = platform::removeFile(inFolder(folder, name));
    if (gone) ++removedSoFar;
    traceCache({gone ? "removed " : "cannot remove ", folder, std::string_view(&platform::kDirectorySeparator, 1), name});
    return gone;
}

// Reads the private file at `path` whole into `hash`; see platform::readPrivateFile.
bool hashPrivateFile(const std::string& path, uint64_t& size, ContentHash& hash, std::string& failure) {
    const platform::FilePieceReader add = [](void* context, std::string_view piece) {
        addToHash(*static_cast<ContentHash*>(context), piece);
    };
    return platform::readPrivateFile(path, size, add, &hash, failure);
}

// Why a finished cache file cannot be handed to the VM; empty when it can.
std::string cacheFileFault(const std::string& path, const CacheFile& file) {
    uint64_t size = 0;
    ContentHash hash;
    std::string failure;
    // The size first: a file cut short or grown is not read whole.
    if (!platform::readPrivateFile(path, size, nullptr, nullptr, failure)) return failure;
    if (size != file.size) return "holds " + decimal(size) + " bytes where it was made with " + decimal(file.size);
    if (!hashPrivateFile(path, size, hash, failure)) return failure;
    if (hashValue(hash) != file.hash) return "has bytes that changed since it was made";
    return std::string();
}

// Whether a file that a start wrote for itself is left over: its process has ended.
bool leftOver(const CacheName& name) {
    return name.kind != CacheName::kOther && name.kind != CacheName::kFinished && name.kind != CacheName::kLock &&
           !platform::processRuns(name.process);
}

// The finished cache of `key` in `folder`, empty when there is none that fits. One that was cut short
// or overwritten is removed, and so is one that a start died with: the VM may have crashed on it.
std::string usableCache(const std::string& folder, const std::string& stem, uint64_t key, CacheMechanism mechanism,
                        std::vector<std::string>& names) {
    bool suspect = false;
    std::vector<std::string> gone;
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(stem, name);
        if (read.kind != CacheName::kMark || read.key != key || platform::processRuns(read.process)) continue;
        traceCache({"a start (process ", decimal(read.process), ") ended before its VM did, with this cache: not used"});
        suspect = true;
        if (removeCacheFile(folder, name)) gone.push_back(name);
    }
    std::string found;
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(stem, name);
        if (!found.empty() || read.kind != CacheName::kFinished || read.key != key || read.mechanism != mechanism) continue;
        const std::string path = inFolder(folder, name);
        const std::string fault = suspect ? std::string("may have ended a start") : cacheFileFault(path, read.file);
        if (fault.empty()) {
            found = path;
            continue;
        }
        traceCache({path, " ", fault, ": not used"});
        if (removeCacheFile(folder, name)) gone.push_back(name);
    }
    // What went is not offered to the clean-up again.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name) { return std::find(gone.begin(), gone.end(), name) != gone.end(); }),
                names.end());
    return found;
}

// Removes, within the bound, the caches in `folder` other than `keep`, the makers' locks of keys other
// than `key`, and what ended starts and makers left; what a running one is writing stays.
void removeOldCaches(const std::string& folder, const std::string& stem, const std::string& keep, uint64_t key,
                     const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(stem, name);
        if ((read.kind == CacheName::kFinished && name != keep) || (read.kind == CacheName::kLock && read.key != key) ||
            leftOver(read))
            removeCacheFile(folder, name);
    }
}

// The variable that tells a process of the launcher's own what it does for the cache.
constexpr char kJobVariable[] = "LAUNCHER_STARTUP_CACHE";
// How long the VM that writes the cache may take: one that runs longer (a stopped process, a VM that
// loops) is ended, and would otherwise keep the key's lock, and every start from a cache, for good.
constexpr unsigned long kLongestDump = 10 * 60 * 1000;
// How long a maker waits for the start to hand it the record, which the start does as soon as it has
// started the maker.
constexpr unsigned long kLongestWaitForRecord = 10000;

std::string placeFile(const CachePlace& place, CacheName::Kind kind, unsigned long process) {
    return inFolder(place.folder, cacheWorkFileName(place.stem, kind, place.key, process));
}

// The options with which the VM, as it is created, writes into `output` the cache of the classes
// `record` lists, and then ends the process.
std::vector<std::string> dumpingOptions(CacheMechanism mechanism, const std::string& record, const std::string& output) {
    std::vector<std::string> options{"-Xshare:dump", "-XX:SharedClassListFile=" + record, "-XX:SharedArchiveFile=" + output};
    if (mechanism == CacheMechanism::kAheadOfTimeCache) options.push_back("-XX:+AOTClassLinking");
    return options;
}

void removeTemporary() { platform::removeFile(pending.temporary); }

// A VM that could not be created leaves no temporary file behind.
void vmCreationEnded(bool created) {
    pending.vmCreated = created;
    if (!created && !pendingTaken.exchange(true)) removeTemporary();
}

// A start that ended through fatalError before main (no main class, no main), or while its VM was
// created, hands nothing on: it loaded little of what the application needs. One that a library ended
// by a plain exit() while main ran (Xlib, when the session's display goes) ran as the user used it.
void endedPastTheVm() {
    if (mainCalled() && !vmAborted()) {
        finishStartupCache(0);
    } else if (!pendingTaken.exchange(true)) {
        traceCache({"the start did not end as the application meant it to; ", pending.temporary, " is removed"});
        removeTemporary();
    }
}

bool enoughFreeSpace(const std::string& folder) {
    const uint64_t free = platform::freeBytes(folder);
    if (free >= kLeastFreeBytes) return true;
    traceCache({"the volume of ", folder, " has ", decimal(free >> 20), " MiB free, less than ",
                decimal(kLeastFreeBytes >> 20), ": no cache is made"});
    return false;
}

bool createTemporary(const std::string& path) {
    if (platform::createNewFile(path)) return true;
    traceCache({"cannot create ", path, ": ", platform::lastFileError(), "; no cache is made"});
    return false;
}

// Whether the maker `process` has had its VM write the cache for longer than the VM may take: its
// temporary file is as old as the dump (the VMs write the archive when they end), and a maker that is
// stopped itself never ends its VM.
bool makerIsStuck(const CachePlace& place, unsigned long process) {
    platform::FileStamp stamp;
    if (!platform::fileStamp(placeFile(place, CacheName::kTemporary, process), stamp)) return false;
    const int64_t bound = static_cast<int64_t>(kLongestDump / 1000) * platform::kFileTimeUnitsPerSecond;
    if (platform::fileTimeNow() - stamp.modified <= bound) return false;
    traceCache({"process ", decimal(process), " has made the cache for longer than ", decimal(kLongestDump / 1000),
                " s: taken for stuck"});
    return true;
}

// The process that makes the key's cache in the background; 0 when none does.
unsigned long runningMaker(const CachePlace& place, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(place.stem, name);
        if (read.kind == CacheName::kRecord && read.key == place.key && platform::processRuns(read.process) &&
            !makerIsStuck(place, read.process))
            return read.process;
    }
    return 0;
}

// The options that have the VM record what the cache is made from, under a temporary name of this
// process's own; none when the folder cannot take it.
std::vector<std::string> startRecording(const CachePlace& place, const LaunchSettings& settings) {
    const std::string temporary = placeFile(place, CacheName::kTemporary, platform::processId());
    // A VM learns that it cannot write its file only at exit; the launcher finds out before the VM exists.
    if (!enoughFreeSpace(place.folder) || !createTemporary(temporary)) return {};
    pending = PendingCache{place, temporary, std::string(), settings.startDirectory, settings.restartExitCode};
    pendingTaken = false;
    setVmExitAction(finishStartupCache);
    setVmCreationAction(vmCreationEnded);
    // A VM that fails while it creates itself ends the process itself, through neither hook; so does
    // fatalError.
    std::atexit(endedPastTheVm);
    traceCache({"none fits yet; the VM lists the classes it loads in ", temporary});
    return {"-XX:DumpLoadedClassList=" + temporary};
}

// The option that maps `cache`, after a mark that stays until the VM has ended: a start that dies
// before (the VM crashed or aborted on a cache damaged past its header, or anything else) leaves it,
// and the next start goes without that cache. None when the mark cannot be made.
std::vector<std::string> startUsing(const CachePlace& place, const std::string& cache) {
    const std::string mark = placeFile(place, CacheName::kMark, platform::processId());
    if (!platform::createNewFile(mark)) {
        traceCache({"cannot create ", mark, ": ", platform::lastFileError(), "; the cache is not used"});
        return {};
    }
    pending = PendingCache{place, std::string(), mark, std::string(), std::nullopt};
    pendingTaken = false;
    setVmExitAction(finishStartupCache);
    // A library may end the process by exit() past the VM's exit hook (Xlib, when the session's display
    // goes): an end like any other, unless the VM aborted first.
    std::atexit([] {
        if (!vmAborted()) finishStartupCache(0);
    });
    traceCache({"using ", cache});
    return {"-XX:SharedArchiveFile=" + cache};
}

// Starts the maker in the background and hands it what the VM recorded, under the maker's name: that
// name is the maker's until it ends, so no start takes the record for left over.
void handToMaker(const PendingCache& recorded) {
    uint64_t size = 0;
    std::string failure;
    if (!platform::readPrivateFile(recorded.temporary, size, nullptr, nullptr, failure) || size == 0) {
        traceCache({"the VM recorded nothing in ", recorded.temporary, "; no cache is made"});
        removeTemporary();
        return;
    }
    platform::setEnvironmentVariable(
        kJobVariable, startupCacheJobText({StartupCacheJob::kMake, recorded.place.key, platform::processId()}));
    unsigned long maker = 0;
    const bool started = platform::startInBackground(recorded.startFolder, maker);
    // Nothing started after this, a start again of the application's, is a maker.
    platform::removeEnvironmentVariable(kJobVariable);
    const std::string record = placeFile(recorded.place, CacheName::kRecord, maker);
    if (!started || !platform::renameFile(recorded.temporary, record)) {
        traceCache({"cannot hand ", recorded.temporary, " to a maker: ",
                    started ? platform::lastFileError() : std::string("none starts"), "; no cache is made"});
        // The maker takes a list left for it as the sign that it is one; a later start removes it.
        if (!started) removeTemporary();
        return;
    }
    traceCache({"the VM recorded ", record, "; process ", decimal(maker), " makes the cache from it in the background"});
}

// Gives the cache a VM wrote into `temporary` its finished name, after its bytes; removes it when it
// holds none.
bool nameCache(const CachePlace& place, const std::string& temporary) {
    CacheFile file{place.key, 0, 0};
    ContentHash hash;
    std::string failure;
    // The bytes reach the disk before the name does: a power cut leaves a temporary file, never a
    // finished name on less than the VM wrote.
    if (!platform::sealFile(temporary) || !hashPrivateFile(temporary, file.size, hash, failure) || file.size == 0) {
        traceCache({"the VM wrote no cache to ", temporary});
        platform::removeFile(temporary);
        return false;
    }
    file.hash = hashValue(hash);
    const std::string name = cacheFileName(place.stem, file, place.mechanism);
    const std::string path = inFolder(place.folder, name);
    if (!platform::renameFile(temporary, path)) {
        traceCache({"cannot rename ", temporary, " to ", path, ": ", platform::lastFileError()});
        platform::removeFile(temporary);
        return false;
    }
    traceCache({"made ", path});
    // Every other finished cache of this executable's is older, or another maker's that this one
    // overtook.
    std::vector<std::string> names;
    platform::filesIn(place.folder, names);
    removeOldCaches(place.folder, place.stem, name, place.key, names);
    return true;
}

bool fittingCacheIsThere(const CachePlace& place) {
    std::vector<std::string> names;
    platform::filesIn(place.folder, names);
    return !usableCache(place.folder, place.stem, place.key, place.mechanism, names).empty();
}

// The maker: once the start has handed it the record, has a VM of the launcher's own write the cache
// from it, and names the cache.
int makeCache(const StartupCacheJob& job, const CachePlace& place, const LaunchSettings& settings) {
    const unsigned long self = platform::processId();
    const std::string record = placeFile(place, CacheName::kRecord, self);
    for (unsigned long waited = 0;
         !platform::pathExists(record) && platform::processRuns(job.process) && waited < kLongestWaitForRecord; waited += 20)
        platform::sleepFor(20);
    if (!platform::pathExists(record)) {
        traceCache({"process ", decimal(job.process), " handed over no ", record, "; nothing is made"});
        return 1;
    }
    const std::string temporary = placeFile(place, CacheName::kTemporary, self);
    bool made = false;
    // One maker for a key at a time: two would each remove the other's cache as an old one.
    if (!platform::holdLock(placeFile(place, CacheName::kLock, 0))) {
        traceCache({"another maker makes this cache; nothing is made"});
    } else if (fittingCacheIsThere(place)) {
        // First starts that overlapped each hand a list on; the maker that took the lock before made it.
        traceCache({"a cache of this key that fits is there already; nothing is made"});
        made = true;
    } else if (enoughFreeSpace(place.folder) && createTemporary(temporary)) {
        platform::setEnvironmentVariable(kJobVariable, startupCacheJobText({StartupCacheJob::kDump, place.key, self}));
        traceCache({"starting the launcher again, for its VM to write ", temporary, " from ", record});
        const int status = platform::runAgainInBackground(settings.startDirectory, kLongestDump);
        if (status == 0) {
            made = nameCache(place, temporary);
        } else if (status == -1) {
            traceCache({"the VM that writes the cache did not start, or ran for ", decimal(kLongestDump / 1000),
                        " s and was ended; nothing is made"});
            platform::removeFile(temporary);
        } else {
            traceCache({"the VM that writes the cache ended with exit status ", std::to_string(status), "; nothing is made"});
            platform::removeFile(temporary);
        }
    }
    platform::removeFile(record);
    return made ? 0 : 1;
}

// The process the maker started: its VM writes the cache from the maker's record and ends the process.
int dumpCache(const StartupCacheJob& job, const CachePlace& place, const LaunchSettings& settings, VmOptions& vmOptions) {
    const std::vector<std::string> options = dumpingOptions(place.mechanism, placeFile(place, CacheName::kRecord, job.process),
                                                            placeFile(place, CacheName::kTemporary, job.process));
    vmOptions.erase(std::remove_if(vmOptions.begin(), vmOptions.end(), writesOnlyOutput), vmOptions.end());
    vmOptions.insert(vmOptions.begin() + (vmOptions.empty() ? 0 : 1), options.begin(), options.end());
    traceVmInput(settings, vmOptions);
    return createVmForItsWork(loadVmLibrary(settings.vmDirectory), vmOptions);
}

// The mechanism of the runtime above the JVM directory, traced.
CacheMechanism runtimeMechanism(const std::string& vmDirectory) {
    const std::string release = platform::fullPath(inFolder(inFolder(vmDirectory, ".."), "release"));
    std::string text, failure;
    if (!platform::readRegularFile(release, 1 << 16, text, failure)) {
        traceCache({"the runtime's ", release, " ", failure, "; no cache"});
        return CacheMechanism::kNone;
    }
    const int version = runtimeFeatureVersion(text);
    const CacheMechanism mechanism = cacheMechanismFor(version);
    traceCache({release, " names feature version ", decimal(static_cast<uint64_t>(version)), ": ",
                mechanism == CacheMechanism::kAheadOfTimeCache ? "a class data archive, its classes linked ahead of time"
                : mechanism == CacheMechanism::kStaticArchive ? "a class data archive"
                                                               : "no cache before JDK 13"});
    return mechanism;
}

// The mechanism the VM can make a cache with for `settings`, kNone (traced) when it cannot: the
// vendor's or the user's own option decides already, the runtime is too old, or the VM would refuse
// to archive with an option or a folder given.
CacheMechanism usableMechanism(const LaunchSettings& settings) {
    const std::vector<std::string> options = vmArgumentsWithEnvironment(settings);
    const std::string own = classDataOption(options);
    if (!own.empty()) {
        traceCache({"the option ", own, " decides about class data already; the launcher adds none"});
        return CacheMechanism::kNone;
    }
    const CacheMechanism mechanism = runtimeMechanism(*settings.vmDirectory);
    if (mechanism == CacheMechanism::kNone) return mechanism;
    const std::string refused = optionRefusedWhileArchiving(options, mechanism);
    if (!refused.empty()) {
        traceCache({"the VM cannot make a cache with ", refused, "; no cache"});
        return CacheMechanism::kNone;
    }
    std::vector<std::string> folders = archivedPathEntries(settings);
    for (const std::string& entry : modulePathEntries(settings)) {
        // A folder of jars is one the VM takes; one with folders in it (a module unpacked) is not.
        std::vector<std::string> names, inside;
        if (platform::filesAndFoldersIn(entry, names, inside) && !inside.empty()) folders.push_back(entry);
    }
    for (const std::string& entry : folders)
        if (platform::isDirectory(entry)) {
            traceCache({"the folder ", entry, " on the class or module path holds classes, which the VM archives from jars only; no cache"});
            return CacheMechanism::kNone;
        }
    return mechanism;
}

// Where the cache of `settings` lives and its key; false, traced, when they ask for none or there is
// none to make or use.
bool findCachePlace(const LaunchSettings& settings, CachePlace& place) {
    if (settings.startupCache.empty() || !settings.vmDirectory) return false;
    place.mechanism = usableMechanism(settings);
    if (place.mechanism == CacheMechanism::kNone) return false;
    place.stem = executableStem();
    place.folder = cacheFolder(settings.startupCache, place.stem);
    if (place.folder.empty()) return false;
    std::string failure;
    if (!platform::makePrivateFolder(place.folder, failure)) {
        traceCache({"the folder ", place.folder, " ", failure, "; no cache"});
        return false;
    }
    place.folder = platform::spellableInPathList(place.folder);
    if (place.folder.find(platform::kSearchPathSeparator) != std::string::npos) {
        traceCache({"the folder ", place.folder, " holds \"", std::string_view(&platform::kSearchPathSeparator, 1),
                    "\", which the VM takes for a list of files; no cache"});
        return false;
    }
    place.key = startupCacheKey(settings, place.mechanism);
    return true;
}

}  // namespace

int runtimeFeatureVersion(std::string_view releaseText) {
    constexpr std::string_view kKey = "JAVA_VERSION=\"";
    size_t at = 0;
    while ((at = releaseText.find(kKey, at)) != std::string_view::npos && at > 0 && releaseText[at - 1] != '\n') ++at;
    if (at == std::string_view::npos) return 0;
    std::string_view version = releaseText.substr(at + kKey.size());
    if (version.substr(0, 2) == "1.") version.remove_prefix(2);
    int feature = 0;
    for (size_t i = 0; i < version.size() && i < 4 && version[i] >= '0' && version[i] <= '9'; ++i)
        feature = feature * 10 + (version[i] - '0');
    return feature;
}

CacheMechanism cacheMechanismFor(int featureVersion) {
    if (featureVersion >= 25) return CacheMechanism::kAheadOfTimeCache;
    return featureVersion >= 13 ? CacheMechanism::kStaticArchive : CacheMechanism::kNone;
}

std::string classDataOption(const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens)
        for (const char* option : kClassDataOptions)
            if (token.compare(0, std::string_view(option).size(), option) == 0) return token;
    return std::string();
}

uint64_t fnv1a(std::string_view bytes, uint64_t hash) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

namespace {

// In the machine's byte order (little-endian on every target): a cache never leaves its machine. A
// loop over the bytes instead made the hash ten times slower.
uint64_t wordAt(const unsigned char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Each lane is a chain of steps that are each one to one, so a change in any word changes its lane.
// The lanes stay in local variables: the blocks' bytes could alias the record's, and the compiler would
// store and load them again at every block.
void addBlocks(ContentHash& hash, const unsigned char* blocks, size_t count) {
    constexpr uint64_t kMultiplier = 0x9fb21c651e98df25ull;
    uint64_t lane0 = hash.lanes[0], lane1 = hash.lanes[1], lane2 = hash.lanes[2], lane3 = hash.lanes[3];
    for (const unsigned char* block = blocks; block != blocks + 32 * count; block += 32) {
        lane0 = (lane0 ^ wordAt(block)) * kMultiplier;
        lane1 = (lane1 ^ wordAt(block + 8)) * kMultiplier;
        lane2 = (lane2 ^ wordAt(block + 16)) * kMultiplier;
        lane3 = (lane3 ^ wordAt(block + 24)) * kMultiplier;
    }
    hash.lanes[0] = lane0, hash.lanes[1] = lane1, hash.lanes[2] = lane2, hash.lanes[3] = lane3;
}

uint64_t mixed(uint64_t value) {
    value = (value ^ (value >> 33)) * 0xff51afd7ed558ccdull;
    value = (value ^ (value >> 33)) * 0xc4ceb9fe1a85ec53ull;
    return value ^ (value >> 33);
}

}  // namespace

void addToHash(ContentHash& hash, std::string_view bytes) {
    const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = next + bytes.size();
    const size_t pending = static_cast<size_t>(hash.length % sizeof hash.pending);
    hash.length += bytes.size();
    if (pending > 0) {
        const size_t taken = std::min(sizeof hash.pending - pending, static_cast<size_t>(end - next));
        std::memcpy(hash.pending + pending, next, taken);
        next += taken;
        if (pending + taken < sizeof hash.pending) return;
        addBlocks(hash, hash.pending, 1);
    }
    const size_t blocks = static_cast<size_t>(end - next) / sizeof hash.pending;
    addBlocks(hash, next, blocks);
    next += blocks * sizeof hash.pending;
    std::memcpy(hash.pending, next, static_cast<size_t>(end - next));
}

uint32_t hashValue(const ContentHash& hash) {
    // The last block's bytes past the end are zeros, and the length tells them from bytes of zero.
    ContentHash last = hash;
    const size_t pending = static_cast<size_t>(hash.length % sizeof hash.pending);
    std::memset(last.pending + pending, 0, sizeof last.pending - pending);
    if (pending > 0) addBlocks(last, last.pending, 1);
    uint64_t value = mixed(hash.length);
    for (const uint64_t lane : last.lanes) value = mixed(value ^ lane);
    return static_cast<uint32_t>(value);
}

std::string cacheFileName(std::string_view stem, const CacheFile& file, CacheMechanism mechanism) {
    return std::string(stem) + "-" + hex(file.key, 16) + "-" + decimal(file.size) + "-" + hex(file.hash, 8) +
           extensionOf(mechanism);
}

CacheName readCacheFileName(std::string_view stem, std::string_view name) {
    CacheName read;
    if (name.size() < stem.size() + 19 || name.substr(0, stem.size()) != stem || name[stem.size()] != '-' ||
        name[stem.size() + 17] != '-' || !readNumber(name.substr(stem.size() + 1, 16), 16, read.key))
        return CacheName();
    const std::string_view rest = name.substr(stem.size() + 18);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return CacheName();
    const std::string_view suffix = rest.substr(dot);
    const std::pair<std::string_view, CacheName::Kind> work[] = {
        {".tmp", CacheName::kTemporary}, {".tmp.config", CacheName::kVmTemporary}, {".starting", CacheName::kMark},
        {".record", CacheName::kRecord}, {".lock", CacheName::kLock}};
    uint64_t number = 0;
    for (const auto& [ending, kind] : work)
        if (suffix == ending && readNumber(rest.substr(0, dot), 10, number) && number <= 0xffffffffu) {
            read.kind = kind;
            read.process = static_cast<unsigned long>(number);
        }
    const size_t dash = rest.find('-');
    uint64_t hash = 0;
    for (const CacheMechanism mechanism : {CacheMechanism::kStaticArchive, CacheMechanism::kAheadOfTimeCache})
        if (read.kind == CacheName::kOther && suffix == extensionOf(mechanism) && dash != std::string_view::npos &&
            dash < dot && readNumber(rest.substr(0, dash), 10, read.file.size) &&
            readNumber(rest.substr(dash + 1, dot - dash - 1), 16, hash) && hash <= 0xffffffffu) {
            read.kind = CacheName::kFinished;
            read.mechanism = mechanism;
            read.file.key = read.key;
            read.file.hash = static_cast<uint32_t>(hash);
        }
    // Only the exact spelling the launcher writes is its own: no leading zero, no upper case.
    const bool exact = read.kind == CacheName::kFinished ? cacheFileName(stem, read.file, read.mechanism) == name
                       : read.kind != CacheName::kOther  ? cacheWorkFileName(stem, read.kind, read.key, read.process) == name
                                                         : false;
    return exact ? read : CacheName();
}

std::string cacheWorkFileName(std::string_view stem, CacheName::Kind kind, uint64_t key, unsigned long process) {
    const char* ending = kind == CacheName::kVmTemporary ? ".tmp.config"
                         : kind == CacheName::kMark      ? ".starting"
                         : kind == CacheName::kRecord    ? ".record"
                         : kind == CacheName::kLock      ? ".lock"
                                                         : ".tmp";
    return std::string(stem) + "-" + hex(key, 16) + "-" + decimal(process) + ending;
}

bool writesOnlyOutput(const std::string& token) {
    if (token == "-Xlog" || startsWith(token, "-Xlog:") || startsWith(token, "-Xloggc:") || token == "-verbose" ||
        startsWith(token, "-verbose:"))
        return true;
    if (!startsWith(token, "-XX:")) return false;
    std::string_view flag = std::string_view(token).substr(4);
    if (!flag.empty() && (flag[0] == '+' || flag[0] == '-')) flag.remove_prefix(1);
    flag = flag.substr(0, flag.find('='));
    return std::any_of(std::begin(kOutputFlags), std::end(kOutputFlags), [flag](const char* name) { return flag == name; });
}

std::string optionRefusedWhileArchiving(const std::vector<std::string>& tokens, CacheMechanism mechanism) {
    for (const std::string& token : tokens) {
        for (const char* option : kRefusedWhileArchiving)
            if (startsWith(token, option)) return token;
        if (mechanism == CacheMechanism::kStaticArchive)
            for (const char* option : kRefusedWhileArchivingStatically)
                if (startsWith(token, option)) return token;
        if (mechanism == CacheMechanism::kAheadOfTimeCache)
            for (const char* option : kRefusedWhileMakingAheadOfTimeCache)
                if (startsWith(token, option)) return token;
    }
    return std::string();
}

std::string keyedOptionText(const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) {
        text += startsWith(token, "-D") ? token.substr(0, token.find('=')) : token;
        text += '\0';
    }
    return text;
}

void addStartupCacheOptions(const LaunchSettings& settings, const ProgramArguments& programArguments,
                            VmOptions& vmOptions) {
    CachePlace place;
    if (!findCachePlace(settings, place)) return;
    std::vector<std::string> names;
    platform::filesIn(place.folder, names);
    const std::string cache = usableCache(place.folder, place.stem, place.key, place.mechanism, names);
    std::vector<std::string> options;
    if (!cache.empty()) {
        options = startUsing(place, cache);
    } else if (programArguments.size() > settings.fixedProgramArguments) {
        // A run with arguments is often a short one (--version, a check of an installer's, a command
        // line), whose cache would hold a fraction of what the application's window needs, for good.
        // Those the vendor wrote after -jar or -m come with every start.
        traceCache({"none fits yet; a start with program arguments makes none"});
    } else if (const unsigned long maker = runningMaker(place, names)) {
        traceCache({"none fits yet; process ", decimal(maker), " makes one in the background"});
    } else if (!platform::isNothingOrRegularFile(placeFile(place, CacheName::kLock, 0))) {
        // A maker could never take the lock; what stands there is not the launcher's to remove.
        traceCache({"none fits yet; ", placeFile(place, CacheName::kLock, 0), " is no file a maker can lock; no cache"});
    } else {
        removeOldCaches(place.folder, place.stem, std::string(), place.key, names);
        options = startRecording(place, settings);
    }
    vmOptions.insert(vmOptions.begin() + (vmOptions.empty() ? 0 : 1), options.begin(), options.end());
}

void finishStartupCache(int status) {
    if (pendingTaken.exchange(true)) return;
    if (!pending.mark.empty()) {
        platform::removeFile(pending.mark);
    } else if (pending.vmCreated && (status == 0 || status == pending.restartStatus)) {
        handToMaker(pending);
    } else {
        // main threw, or the application ended with a status of failure: what it loaded is no start's.
        traceCache({"the start ended with exit status ", decimal(static_cast<uint64_t>(status) & 0xffffffffu),
                    "; no cache is made from ", pending.temporary});
        removeTemporary();
    }
}

std::string startupCacheJobText(const StartupCacheJob& job) {
    return std::string(job.kind == StartupCacheJob::kMake ? "make-" : "dump-") + hex(job.key, 16) + "-" + decimal(job.process);
}

StartupCacheJob readStartupCacheJob(std::string_view text) {
    StartupCacheJob job;
    uint64_t process = 0;
    if (text.size() < 23 || text[4] != '-' || text[21] != '-' || !readNumber(text.substr(5, 16), 16, job.key) ||
        !readNumber(text.substr(22), 10, process) || process > 0xffffffffu)
        return StartupCacheJob();
    job.process = static_cast<unsigned long>(process);
    job.kind = text.substr(0, 4) == "make" ? StartupCacheJob::kMake
               : text.substr(0, 4) == "dump" ? StartupCacheJob::kDump
                                             : StartupCacheJob::kNone;
    return job.kind != StartupCacheJob::kNone && startupCacheJobText(job) == text ? job : StartupCacheJob();
}

StartupCacheJob takeStartupCacheJob() {
    std::string text;
    if (!platform::getEnvironmentVariable(kJobVariable, text)) return StartupCacheJob();
    platform::removeEnvironmentVariable(kJobVariable);
    return readStartupCacheJob(text);
}

bool confirmStartupCacheJob(const StartupCacheJob& job, const LaunchSettings& settings) {
    CachePlace place;
    bool there = false;
    std::string files;
    if (findCachePlace(settings, place)) {
        // Named by the job's key: an update at exit may have changed the settings' key since.
        place.key = job.key;
        files = job.kind == StartupCacheJob::kMake
                    ? placeFile(place, CacheName::kTemporary, job.process) + ", " + placeFile(place, CacheName::kRecord, platform::processId()) +
                          " or process " + decimal(job.process)
                    : placeFile(place, CacheName::kRecord, job.process);
        // A start that could not hand its list over may still be ending: a maker is never the
        // application's start.
        there = job.kind == StartupCacheJob::kMake
                    ? platform::pathExists(placeFile(place, CacheName::kTemporary, job.process)) ||
                          platform::pathExists(placeFile(place, CacheName::kRecord, platform::processId())) ||
                          platform::processRuns(job.process)
                    : platform::pathExists(files) && platform::processRuns(job.process);
    } else {
        // With no cache to make, only the process that names the job tells whether it is one.
        files = "process " + decimal(job.process);
        there = platform::processRuns(job.process);
    }
    if (!there)
        traceCache({"LAUNCHER_STARTUP_CACHE=", startupCacheJobText(job), " names a job of which there is no ", files,
                    ": a variable left in the user's environment; this is a start of the user's"});
    return there;
}

int runStartupCacheJob(const StartupCacheJob& job, const LaunchSettings& settings, VmOptions& vmOptions) {
    platform::lowerPriority();
    CachePlace place;
    if (!findCachePlace(settings, place)) return 1;
    if (place.key != job.key) {
        traceCache({"the settings give the key ", hex(place.key, 16), ", not the record's ", hex(job.key, 16), "; nothing is made"});
        return 1;
    }
    return job.kind == StartupCacheJob::kMake ? makeCache(job, place, settings) : dumpCache(job, place, settings, vmOptions);
}
