// What the files of the start-up cache share: where a launch's cache lives, what a start keeps for
// the end of its VM, and the steps one file takes from another. Only cache/ includes it.
#pragma once

#include <atomic>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/startup_cache.h"

namespace startup_cache {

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
    uint64_t cachedClasses = 0;  // a start that maps a cache and lists: the classes of the cache's list
};

// The count beside a cache (use.cpp).
struct CacheUse {
    std::string path;
    uint64_t classes = 0, starts = 0;
};
extern PendingCache pending;
extern std::atomic<bool> pendingTaken;

// The variable that tells a process of the launcher's own what it does for the cache.
constexpr char kJobVariable[] = "LAUNCHER_STARTUP_CACHE";

// names.cpp
const char* extensionOf(CacheMechanism mechanism);
std::string hex(uint64_t value, int digits);
std::string decimal(uint64_t value);
bool startsWith(std::string_view text, std::string_view prefix);
void traceCache(std::initializer_list<std::string_view> pieces);
std::string inFolder(const std::string& folder, const std::string& name);

// key.cpp
std::vector<std::string> vmArgumentsWithEnvironment(const LaunchSettings& settings);
std::vector<std::string> archivedPathEntries(const LaunchSettings& settings);
std::vector<std::string> modulePathEntries(const LaunchSettings& settings);

// content_hash.cpp
bool hashPrivateFile(const std::string& path, uint64_t& size, ContentHash& hash, std::string& failure);

// mechanism.cpp
CacheMechanism usableMechanism(const LaunchSettings& settings);

// folder.cpp
bool removeCacheFile(const std::string& folder, const std::string& name);
void removeOldCaches(const std::string& folder, const std::string& stem, const std::string& keep, uint64_t key,
                     const std::vector<std::string>& names);
std::string placeFile(const CachePlace& place, CacheName::Kind kind, unsigned long process);
bool findCachePlace(const LaunchSettings& settings, CachePlace& place);

// marks.cpp
std::string usableCache(const std::string& folder, const std::string& stem, uint64_t key, CacheMechanism mechanism,
                        std::vector<std::string>& names);
std::vector<std::string> startUsing(const CachePlace& place, const std::string& cache);

// recording.cpp
// The end of a start that mapped a cache through a plain exit().
void endedWhileMapping();
bool enoughFreeSpace(const std::string& folder);
bool createTemporary(const std::string& path);

// maker.cpp
unsigned long runningMaker(const CachePlace& place, const std::vector<std::string>& names);
int makeCache(const StartupCacheJob& job, const CachePlace& place, const LaunchSettings& settings);
// The first steps of a job of either kind: lowers the process's priority and finds the cache's place
// for the settings; false, traced, when there is none, or the settings give another key than the job's.
bool findJobPlace(const StartupCacheJob& job, const LaunchSettings& settings, CachePlace& place);

// use.cpp
// The count of the key's cache in `names`, to which it adds this start when `countThisStart` (none
// found: `use` as for a cache of no known list, which lists); false, traced, when one is there that
// is no file of this user's to read.
bool readCacheUse(const CachePlace& place, const std::vector<std::string>& names, CacheUse& use, bool countThisStart);
// The classes the class list at `list` names.
uint64_t listedClasses(const std::string& list);
// Writes the count of the key's cache just named, once removeOldCaches has removed the earlier one.
void writeCacheCount(const CachePlace& place, uint64_t classes, bool madeAgain);

// dump.cpp
int dumpCache(const StartupCacheJob& job, const CachePlace& place, const LaunchSettings& settings, VmOptions& vmOptions);

}  // namespace startup_cache
