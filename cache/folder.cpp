// The launcher's private folder of caches, and which of its files may be removed.
#include "cache/internal.h"

#include "platform/platform.h"

namespace startup_cache {

namespace {

// Files a start removes at most: old caches, and what ended starts left.
constexpr int kMostRemoved = 16;
int removedSoFar = 0;

// The folder of the launcher's own inside the one the key names, so that no file of anyone else's
// ever stands beside its files.
constexpr char kOwnFolder[] = "startup-cache";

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

// Whether a file that a start wrote for itself is left over: its process has ended.
bool leftOver(const CacheName& name) {
    return name.kind != CacheName::kOther && name.kind != CacheName::kFinished && name.kind != CacheName::kLock &&
           name.kind != CacheName::kCount && !platform::processRuns(name.process);
}

}  // namespace

// Whether the file went; one that cannot go (a FIFO, another user's) takes nothing of the bound.
bool removeCacheFile(const std::string& folder, const std::string& name) {
    if (removedSoFar >= kMostRemoved) return false;
    const bool gone = platform::removeFile(inFolder(folder, name));
    if (gone) ++removedSoFar;
    traceCache({gone ? "removed " : "cannot remove ", folder, std::string_view(&platform::kDirectorySeparator, 1), name});
    return gone;
}

// Removes, within the bound, the caches in `folder` other than `keep`, the makers' locks of keys other
// than `key`, every count (the maker writes the one of `keep` afterwards), and what ended starts and
// makers left; what a running one is writing stays.
void removeOldCaches(const std::string& folder, const std::string& stem, const std::string& keep, uint64_t key,
                     const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(stem, name);
        if ((read.kind == CacheName::kFinished && name != keep) || (read.kind == CacheName::kLock && read.key != key) || read.kind == CacheName::kCount ||
            leftOver(read))
            removeCacheFile(folder, name);
    }
}

std::string placeFile(const CachePlace& place, CacheName::Kind kind, unsigned long process) {
    return inFolder(place.folder, cacheWorkFileName(place.stem, kind, place.key, process));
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

}  // namespace startup_cache
