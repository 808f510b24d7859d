// The marks of starts that map a cache, which tell a start that died with it, and the cache a start
// may map.
#include "cache/internal.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "vmhost/vm_host.h"

namespace startup_cache {

namespace {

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

}  // namespace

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
    std::atexit(endedWhileMapping);
    traceCache({"using ", cache});
    return {"-XX:SharedArchiveFile=" + cache};
}

}  // namespace startup_cache
