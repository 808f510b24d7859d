#include "vmhost/startup_cache.h"

#include <initializer_list>
#include <atomic>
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
// Files a start removes at most: old caches, and temporary ones that an ended start left.
constexpr int kMostRemoved = 16;
// Unfinished files of one key that may stand before a start removes them (each start that makes a
// cache leaves one when its VM crashes while writing).
constexpr int kMostUnfinished = 4;

const char* const kClassDataOptions[] = {
    "-Xshare:", "-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=", "-XX:+AutoCreateSharedArchive",
    "-XX:-AutoCreateSharedArchive", "-XX:SharedClassListFile=", "-XX:DumpLoadedClassList=", "-XX:+UseSharedSpaces",
    "-XX:-UseSharedSpaces", "-XX:AOTCache=", "-XX:AOTCacheOutput=", "-XX:AOTMode=", "-XX:AOTConfiguration=",
};

const char* extensionOf(CacheMechanism mechanism) { return mechanism == CacheMechanism::kAheadOfTimeCache ? ".aot" : ".jsa"; }

std::string hex(uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

// Reads all of `text` as a number in `base` (10, or 16 in lower case); false on anything else.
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

// The cache the VM is writing, kept for the end of the launch.
struct PendingCache {
    std::string folder, stem, temporary;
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

std::string decimal(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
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

// What makes a cache invalid: the runtime's VM library, each class-path entry and the vendor's
// options, each file by its full path, size and time.
uint64_t cacheKey(const LaunchSettings& settings, CacheMechanism mechanism) {
    uint64_t hash = fnv1a(extensionOf(mechanism));
    for (const char* kind : {"client", "server"})
        hash = hashStamp(inFolder(inFolder(*settings.vmDirectory, kind), platform::kVmLibraryName), hash);
    size_t start = 0;
    while (start <= settings.classPath.size()) {
        size_t end = settings.classPath.find(platform::kSearchPathSeparator, start);
        if (end == std::string::npos) end = settings.classPath.size();
        if (end > start) hash = hashStamp(platform::fullPath(settings.classPath.substr(start, end - start)), hash);
        start = end + 1;
    }
    for (const std::string& argument : settings.vmArguments) hash = fnv1a(std::string_view(argument.c_str(), argument.size() + 1), hash);
    hash = fnv1a(settings.mainModule.value_or(std::string()) + '\0', hash);
    return hash;
}

// The hash of the file's first kHeadBytes; false when it cannot be read.
bool headHash(const std::string& path, uint32_t& head) {
    FILE* file = platform::openFile(path, "rb");
    if (!file) return false;
    std::string bytes(kHeadBytes, '\0');
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file));
    std::fclose(file);
    head = static_cast<uint32_t>(fnv1a(bytes));
    return true;
}

// Why a finished cache file cannot be handed to the VM; empty when it can.
std::string cacheFileFault(const std::string& path, const CacheFile& file) {
    platform::FileStamp stamp;
    if (!platform::fileStamp(path, stamp)) return "cannot be read";
    if (stamp.size != file.size) return "holds " + decimal(stamp.size) + " bytes where it was made with " + decimal(file.size);
    uint32_t head = 0;
    if (!headHash(path, head)) return "cannot be read";
    if (head != file.head) return "has a header that changed since it was made";
    return std::string();
}

std::string executableStem() {
    const std::string executable = platform::executablePath();
    const std::string config = deriveConfigFileName(executable.substr(executable.rfind(platform::kDirectorySeparator) + 1));
    return config.substr(0, config.size() - 4);
}

std::string cacheFolder(const std::string& setting, const std::string& stem) {
    if (setting != "auto") return setting;
    const std::string base = platform::userCacheFolder();
    return base.empty() ? base : inFolder(inFolder(base, stem), "startup-cache");
}

void removeCacheFile(const std::string& folder, const std::string& name, int& removed) {
    if (removed >= kMostRemoved) return;
    ++removed;
    const bool gone = platform::removeFile(inFolder(folder, name));
    traceCache({gone ? "removed " : "cannot remove ", folder, std::string_view(&platform::kDirectorySeparator, 1), name});
}

// The finished cache of `key` in `folder`, empty when there is none that fits; one that was cut
// short or overwritten is removed.
std::string usableCache(const std::string& folder, const std::string& stem, uint64_t key, CacheMechanism mechanism,
                        const std::vector<std::string>& names, int& removed) {
    for (const std::string& name : names) {
        CacheFile file;
        if (!parseCacheFileName(stem, name, mechanism, file) || file.key != key) continue;
        const std::string path = inFolder(folder, name);
        const std::string fault = cacheFileFault(path, file);
        if (fault.empty()) return path;
        traceCache({path, " ", fault, ": not used"});
        removeCacheFile(folder, name, removed);
    }
    return std::string();
}

// Old caches of other keys go, within the bound; so do unfinished ones of this key once there are
// more than an ended start or two leave, since a start that is making one now may own them.
void removeOldCaches(const std::string& folder, const std::string& stem, uint64_t key,
                     const std::vector<std::string>& names, int& removed) {
    const std::string ownPrefix = stem + "-" + hex(key, 16) + "-";
    std::vector<std::string> unfinished;
    for (const std::string& name : names) {
        if (!isCacheFileOf(stem, name)) continue;
        if (name.compare(0, ownPrefix.size(), ownPrefix) != 0)
            removeCacheFile(folder, name, removed);
        else if (name.size() > 4 && name.find(".tmp") != std::string::npos)
            unfinished.push_back(name);
    }
    if (unfinished.size() > static_cast<size_t>(kMostUnfinished))
        for (const std::string& name : unfinished) removeCacheFile(folder, name, removed);
}

std::string makingOption(CacheMechanism mechanism, const std::string& path) {
    return (mechanism == CacheMechanism::kAheadOfTimeCache ? "-XX:AOTCacheOutput=" : "-XX:ArchiveClassesAtExit=") +
           platform::spellableInVmOptions(path);
}

std::string usingOption(CacheMechanism mechanism, const std::string& path) {
    return (mechanism == CacheMechanism::kAheadOfTimeCache ? "-XX:AOTCache=" : "-XX:SharedArchiveFile=") +
           platform::spellableInVmOptions(path);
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
        inFolder(folder, stem + "-" + hex(key, 16) + "-" + decimal(platform::processId()) + ".tmp");
    // The VM learns that it cannot write the file only at exit, where JDK 17 then ends the process
    // with status 1; the launcher finds out before the VM exists.
    if (!platform::createNewFile(temporary)) {
        traceCache({"cannot create ", temporary, ": ", platform::lastFileError(), "; no cache is made"});
        return std::string();
    }
    pending = PendingCache{folder, stem, temporary, key, mechanism};
    pendingTaken = false;
    setVmExitAction(finishStartupCache);
    traceCache({"none fits yet; the VM makes ", temporary});
    return makingOption(mechanism, temporary);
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

bool parseCacheFileName(std::string_view stem, std::string_view name, CacheMechanism mechanism, CacheFile& file) {
    const std::string_view extension = extensionOf(mechanism);
    if (!isCacheFileOf(stem, name) || name.size() < stem.size() + 18 + extension.size() ||
        name.substr(name.size() - extension.size()) != extension)
        return false;
    std::string_view rest = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
    const size_t sizeEnd = rest.find('-', 17);
    uint64_t head = 0;
    if (sizeEnd == std::string_view::npos || !readNumber(rest.substr(0, 16), 16, file.key) ||
        !readNumber(rest.substr(17, sizeEnd - 17), 10, file.size) || rest.size() - sizeEnd - 1 != 8 ||
        !readNumber(rest.substr(sizeEnd + 1), 16, head))
        return false;
    file.head = static_cast<uint32_t>(head);
    return true;
}

bool isCacheFileOf(std::string_view stem, std::string_view name) {
    uint64_t key = 0;
    return name.size() > stem.size() + 18 && name.substr(0, stem.size()) == stem && name[stem.size()] == '-' &&
           name[stem.size() + 17] == '-' && readNumber(name.substr(stem.size() + 1, 16), 16, key);
}

void addStartupCacheOptions(const LaunchSettings& settings, VmOptions& vmOptions) {
    if (settings.startupCache.empty() || !settings.vmDirectory) return;
    std::string own = classDataOption(settings.vmArguments);
    std::string toolOptions;
    if (own.empty() && platform::getEnvironmentVariable("JAVA_TOOL_OPTIONS", toolOptions))
        own = classDataOption(splitVmArguments(toolOptions));
    if (!own.empty()) {
        traceCache({"the option ", own, " decides about class data already; the launcher adds none"});
        return;
    }
    const CacheMechanism mechanism = runtimeMechanism(*settings.vmDirectory);
    if (mechanism == CacheMechanism::kNone) return;
    const std::string stem = executableStem();
    const std::string folder = cacheFolder(settings.startupCache, stem);
    if (folder.empty()) {
        traceCache({"the environment names no cache folder for this user; no cache"});
        return;
    }
    if (!platform::makeFolders(folder)) {
        traceCache({"the folder ", folder, " cannot be made: ", platform::lastFileError(), "; no cache"});
        return;
    }
    const uint64_t key = cacheKey(settings, mechanism);
    std::vector<std::string> names;
    platform::filesIn(folder, names);
    int removed = 0;
    const std::string cache = usableCache(folder, stem, key, mechanism, names, removed);
    std::string option;
    if (!cache.empty()) {
        traceCache({"using ", cache});
        option = usingOption(mechanism, cache);
    } else {
        removeOldCaches(folder, stem, key, names, removed);
        option = startMaking(folder, stem, key, mechanism);
    }
    if (!option.empty()) vmOptions.insert(vmOptions.begin() + (vmOptions.empty() ? 0 : 1), option);
}

void finishStartupCache() {
    if (pendingTaken.exchange(true)) return;
    const PendingCache& made = pending;
    platform::FileStamp stamp;
    CacheFile file{made.key, 0, 0};
    if (!platform::fileStamp(made.temporary, stamp) || stamp.size == 0 || !headHash(made.temporary, file.head)) {
        traceCache({"the VM wrote no cache to ", made.temporary});
        platform::removeFile(made.temporary);
        return;
    }
    file.size = stamp.size;
    const std::string name = cacheFileName(made.stem, file, made.mechanism);
    const std::string path = inFolder(made.folder, name);
    if (!platform::renameFile(made.temporary, path)) {
        traceCache({"cannot rename ", made.temporary, " to ", path, ": ", platform::lastFileError()});
        platform::removeFile(made.temporary);
        return;
    }
    traceCache({"made ", path});
    // Whatever else stands for this executable is older, or another start's that this one overtook.
    std::vector<std::string> names;
    platform::filesIn(made.folder, names);
    int removed = 0;
    for (const std::string& other : names)
        if (other != name && isCacheFileOf(made.stem, other)) removeCacheFile(made.folder, other, removed);
}
