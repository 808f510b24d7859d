#include "vmhost/startup_cache.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <utility>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// A cache is made only where it leaves this much free: it takes tens of megabytes, and a VM whose
// archive write fails at exit may end the process with status 1 (JDK 17).
constexpr uint64_t kLeastFreeBytes = 256ull << 20;
// The bytes of a cache file whose hash its name holds: the VM's header, which every VM checks first.
constexpr size_t kHeadBytes = 4096;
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
const char* const kRefusedWhileArchiving[] = {
    "--limit-modules", "--upgrade-module-path", "--patch-module",
    "-Djdk.module.limitmods=", "-Djdk.module.upgrade.path=", "-Djdk.module.patch.",
};
// What JDK 13 to 24 refuse besides while they write a dynamic archive: an agent ("Must enable
// AllowArchivingWithJavaAgent"), and a layout of objects that the runtime's own archive was not made
// with, which then does not load ("DynamicDumpSharedSpaces is unsupported when base CDS archive is not
// loaded").
const char* const kRefusedWhileArchivingDynamically[] = {
    "-agentlib:", "-agentpath:", "-javaagent:", "-XX:-UseCompressedClassPointers", "-XX:ObjectAlignmentInBytes=",
};
// What JDK 25 cannot make its cache with: with a class loader of the application's own as the system
// one, the child VM that assembles the cache fails, at every start.
const char* const kRefusedWhileMakingAheadOfTimeCache[] = {"-Djava.system.class.loader="};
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

// The cache the VM is writing, or the one it maps, kept for the end of the VM's creation and of the
// launch.
struct PendingCache {
    std::string folder, stem, temporary, mark;
    uint64_t key = 0;
    CacheMechanism mechanism = CacheMechanism::kNone;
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
    std::vector<std::string> entries = listEntries(settings.classPath);
    for (const std::string& argument : settings.vmArguments)
        if (startsWith(argument, "-Xbootclasspath/a:"))
            for (std::string& entry : listEntries(std::string_view(argument).substr(18))) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace

uint64_t startupCacheKey(const LaunchSettings& settings, CacheMechanism mechanism) {
    uint64_t hash = fnv1a(extensionOf(mechanism));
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
    for (const std::string& argument : settings.vmArguments) {
        if (!startsWith(argument, "--module-path=")) continue;
        for (const std::string& entry : listEntries(std::string_view(argument).substr(14))) {
            hash = hashStamp(entry, hash);
            if (platform::isDirectory(entry))
                for (const std::string& jar : jarsIn(entry)) hash = hashStamp(jar, hash);
        }
    }
    hash = fnv1a(keyedOptionText(settings.vmArguments), hash);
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

// Why a finished cache file cannot be handed to the VM; empty when it can.
std::string cacheFileFault(const std::string& path, const CacheFile& file) {
    uint64_t size = 0;
    std::string head, failure;
    if (!platform::readPrivateFileHead(path, kHeadBytes, size, head, failure)) return failure;
    if (size != file.size) return "holds " + decimal(size) + " bytes where it was made with " + decimal(file.size);
    if (static_cast<uint32_t>(fnv1a(head)) != file.head) return "has a header that changed since it was made";
    return std::string();
}

// Whether a file that a start wrote for itself is left over: its process has ended.
bool leftOver(const CacheName& name) {
    return (name.kind == CacheName::kTemporary || name.kind == CacheName::kVmTemporary || name.kind == CacheName::kMark) &&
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

// Removes, within the bound, the caches in `folder` of other keys (all but `keep`) and what ended
// starts left; what a running start is writing stays.
void removeOldCaches(const std::string& folder, const std::string& stem, const std::string& keep,
                     const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(stem, name);
        if ((read.kind == CacheName::kFinished && name != keep) || leftOver(read)) removeCacheFile(folder, name);
    }
}

std::string makingOption(CacheMechanism mechanism, const std::string& path) {
    return (mechanism == CacheMechanism::kAheadOfTimeCache ? "-XX:AOTCacheOutput=" : "-XX:ArchiveClassesAtExit=") + path;
}

std::string usingOption(CacheMechanism mechanism, const std::string& path) {
    return (mechanism == CacheMechanism::kAheadOfTimeCache ? "-XX:AOTCache=" : "-XX:SharedArchiveFile=") + path;
}

// Removes the temporary file, and what the VM wrote beside it under its name.
void removeTemporary() {
    platform::removeFile(pending.temporary);
    platform::removeFile(pending.temporary + ".config");
}

// A VM that could not be created leaves no temporary file behind.
void vmCreationEnded(bool created) {
    if (!created && !pendingTaken.exchange(true)) removeTemporary();
}

// The option that makes a new cache under a temporary name of this process's own; empty when the
// folder cannot take one.
std::string startMaking(const std::string& folder, const std::string& stem, uint64_t key, CacheMechanism mechanism) {
    const uint64_t free = platform::freeBytes(folder);
    if (free < kLeastFreeBytes) {
        traceCache({"the volume of ", folder, " has ", decimal(free >> 20), " MiB free, less than ",
                    decimal(kLeastFreeBytes >> 20), ": no cache is made"});
        return std::string();
    }
    const std::string temporary =
        inFolder(folder, cacheWorkFileName(stem, CacheName::kTemporary, key, platform::processId()));
    // The VM learns that it cannot write the file only at exit, where JDK 17 then ends the process
    // with status 1; the launcher finds out before the VM exists.
    if (!platform::createNewFile(temporary)) {
        traceCache({"cannot create ", temporary, ": ", platform::lastFileError(), "; no cache is made"});
        return std::string();
    }
    pending = PendingCache{folder, stem, temporary, std::string(), key, mechanism};
    pendingTaken = false;
    setVmExitAction(finishStartupCache);
    setVmCreationAction(vmCreationEnded);
    // A VM that fails while it creates itself ends the process itself, through neither hook.
    std::atexit([] { finishStartupCache(); });
    traceCache({"none fits yet; the VM makes ", temporary});
    return makingOption(mechanism, temporary);
}

// The option that maps `cache`, after a mark that stays until the VM has ended: a start that dies
// before (the VM crashed or aborted on a cache damaged past its header, or anything else) leaves it,
// and the next start goes without that cache. Empty when the mark cannot be made.
std::string startUsing(const std::string& folder, const std::string& stem, uint64_t key, CacheMechanism mechanism,
                       const std::string& cache) {
    const std::string mark = inFolder(folder, cacheWorkFileName(stem, CacheName::kMark, key, platform::processId()));
    if (!platform::createNewFile(mark)) {
        traceCache({"cannot create ", mark, ": ", platform::lastFileError(), "; the cache is not used"});
        return std::string();
    }
    pending = PendingCache{folder, stem, std::string(), mark, key, mechanism};
    pendingTaken = false;
    setVmExitAction(finishStartupCache);
    traceCache({"using ", cache});
    return usingOption(mechanism, cache);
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
                mechanism == CacheMechanism::kAheadOfTimeCache ? "the ahead-of-time cache"
                : mechanism == CacheMechanism::kDynamicArchive ? "a dynamic class data archive"
                                                               : "no cache before JDK 13"});
    return mechanism;
}

// The mechanism the VM can make a cache with for `settings`, kNone (traced) when it cannot: the
// vendor's or the user's own option decides already, the runtime is too old, a dynamic archive has
// no archive of the runtime's own to lie on (a runtime that jlink made without
// --generate-cds-archive), or the VM would refuse to archive with an option or a folder given.
CacheMechanism usableMechanism(const LaunchSettings& settings) {
    // The VM reads both variables' options before those of the launcher.
    std::vector<std::string> options;
    for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"}) {
        std::string text;
        if (platform::getEnvironmentVariable(variable, text))
            for (std::string& token : splitVmArguments(text)) options.push_back(std::move(token));
    }
    options.insert(options.end(), settings.vmArguments.begin(), settings.vmArguments.end());
    const std::string own = classDataOption(options);
    if (!own.empty()) {
        traceCache({"the option ", own, " decides about class data already; the launcher adds none"});
        return CacheMechanism::kNone;
    }
    const CacheMechanism mechanism = runtimeMechanism(*settings.vmDirectory);
    if (mechanism == CacheMechanism::kNone) return mechanism;
    const std::string home = platform::fullPath(inFolder(*settings.vmDirectory, ".."));
    if (mechanism == CacheMechanism::kDynamicArchive) {
        bool based = false;
        for (const char* kind : {"client", "server"})
            for (const char* archive : {"classes.jsa", "classes_nocoops.jsa"})
                based = based || platform::pathExists(inFolder(inFolder(*settings.vmDirectory, kind), archive));
        if (!based) {
            traceCache({"the runtime has no class data archive of its own (classes.jsa beside its VM library; jlink "
                        "makes one with --generate-cds-archive), which a dynamic archive needs; no cache"});
            return CacheMechanism::kNone;
        }
    } else if (!platform::pathExists(inFolder(inFolder(home, "bin"), platform::kJavaCommandName))) {
        traceCache({"the runtime has no ", inFolder(inFolder(home, "bin"), platform::kJavaCommandName),
                    ", which the VM starts to assemble the cache (jlink --strip-native-commands leaves it out); no cache"});
        return CacheMechanism::kNone;
    }
    const std::string refused = optionRefusedWhileArchiving(options, mechanism);
    if (!refused.empty()) {
        traceCache({"the VM cannot make a cache with ", refused, "; no cache"});
        return CacheMechanism::kNone;
    }
    std::vector<std::string> folders = archivedPathEntries(settings);
    for (const std::string& argument : settings.vmArguments)
        if (startsWith(argument, "--module-path="))
            for (const std::string& entry : listEntries(std::string_view(argument).substr(14))) {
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
    return featureVersion >= 13 ? CacheMechanism::kDynamicArchive : CacheMechanism::kNone;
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

std::string cacheFileName(std::string_view stem, const CacheFile& file, CacheMechanism mechanism) {
    return std::string(stem) + "-" + hex(file.key, 16) + "-" + decimal(file.size) + "-" + hex(file.head, 8) +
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
        {".tmp", CacheName::kTemporary}, {".tmp.config", CacheName::kVmTemporary}, {".starting", CacheName::kMark}};
    uint64_t number = 0;
    for (const auto& [ending, kind] : work)
        if (suffix == ending && readNumber(rest.substr(0, dot), 10, number) && number <= 0xffffffffu) {
            read.kind = kind;
            read.process = static_cast<unsigned long>(number);
        }
    const size_t dash = rest.find('-');
    uint64_t head = 0;
    for (const CacheMechanism mechanism : {CacheMechanism::kDynamicArchive, CacheMechanism::kAheadOfTimeCache})
        if (read.kind == CacheName::kOther && suffix == extensionOf(mechanism) && dash != std::string_view::npos &&
            dash < dot && readNumber(rest.substr(0, dash), 10, read.file.size) &&
            readNumber(rest.substr(dash + 1, dot - dash - 1), 16, head) && head <= 0xffffffffu) {
            read.kind = CacheName::kFinished;
            read.mechanism = mechanism;
            read.file.key = read.key;
            read.file.head = static_cast<uint32_t>(head);
        }
    // Only the exact spelling the launcher writes is its own: no leading zero, no upper case.
    const bool exact = read.kind == CacheName::kFinished ? cacheFileName(stem, read.file, read.mechanism) == name
                       : read.kind != CacheName::kOther  ? cacheWorkFileName(stem, read.kind, read.key, read.process) == name
                                                         : false;
    return exact ? read : CacheName();
}

std::string cacheWorkFileName(std::string_view stem, CacheName::Kind kind, uint64_t key, unsigned long process) {
    const char* ending = kind == CacheName::kVmTemporary ? ".tmp.config" : kind == CacheName::kMark ? ".starting" : ".tmp";
    return std::string(stem) + "-" + hex(key, 16) + "-" + decimal(process) + ending;
}

std::string optionRefusedWhileArchiving(const std::vector<std::string>& tokens, CacheMechanism mechanism) {
    for (const std::string& token : tokens) {
        for (const char* option : kRefusedWhileArchiving)
            if (startsWith(token, option)) return token;
        if (mechanism == CacheMechanism::kDynamicArchive)
            for (const char* option : kRefusedWhileArchivingDynamically)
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
    if (settings.startupCache.empty() || !settings.vmDirectory) return;
    const CacheMechanism mechanism = usableMechanism(settings);
    if (mechanism == CacheMechanism::kNone) return;
    const std::string stem = executableStem();
    std::string folder = cacheFolder(settings.startupCache, stem);
    if (folder.empty()) return;
    std::string failure;
    if (!platform::makePrivateFolder(folder, failure)) {
        traceCache({"the folder ", folder, " ", failure, "; no cache"});
        return;
    }
    folder = platform::spellableInPathList(folder);
    if (folder.find(platform::kSearchPathSeparator) != std::string::npos) {
        traceCache({"the folder ", folder, " holds \"", std::string_view(&platform::kSearchPathSeparator, 1),
                    "\", which the VM takes for a list of files; no cache"});
        return;
    }
    const uint64_t key = startupCacheKey(settings, mechanism);
    std::vector<std::string> names;
    platform::filesIn(folder, names);
    const std::string cache = usableCache(folder, stem, key, mechanism, names);
    std::string option;
    if (!cache.empty()) {
        option = startUsing(folder, stem, key, mechanism, cache);
    } else if (!programArguments.empty()) {
        // A run with arguments is often a short one (--version, a check of an installer's, a command
        // line), whose cache would hold a fraction of what the application's window needs, for good.
        traceCache({"none fits yet; a start with program arguments makes none"});
    } else {
        removeOldCaches(folder, stem, std::string(), names);
        option = startMaking(folder, stem, key, mechanism);
    }
    if (!option.empty()) vmOptions.insert(vmOptions.begin() + (vmOptions.empty() ? 0 : 1), option);
}

void finishStartupCache() {
    if (pendingTaken.exchange(true)) return;
    const PendingCache& made = pending;
    if (!made.mark.empty()) {
        platform::removeFile(made.mark);
        return;
    }
    CacheFile file{made.key, 0, 0};
    std::string head, failure;
    // The bytes reach the disk before the name does: a power cut leaves a temporary file, never a
    // finished name on less than the VM wrote.
    if (!platform::sealFile(made.temporary) ||
        !platform::readPrivateFileHead(made.temporary, kHeadBytes, file.size, head, failure) || file.size == 0) {
        traceCache({"the VM wrote no cache to ", made.temporary});
        removeTemporary();
        return;
    }
    file.head = static_cast<uint32_t>(fnv1a(head));
    const std::string name = cacheFileName(made.stem, file, made.mechanism);
    const std::string path = inFolder(made.folder, name);
    if (!platform::renameFile(made.temporary, path)) {
        traceCache({"cannot rename ", made.temporary, " to ", path, ": ", platform::lastFileError()});
        removeTemporary();
        return;
    }
    traceCache({"made ", path});
    // Every other finished cache of this executable's is older, or another start's that this one
    // overtook.
    std::vector<std::string> names;
    platform::filesIn(made.folder, names);
    removeOldCaches(made.folder, made.stem, name, names);
}
