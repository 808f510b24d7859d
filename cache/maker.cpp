// The maker: the process in the background that takes a start's list, holds the key's lock, has the
// cache dumped and names it.
#include "cache/internal.h"

#include "platform/platform.h"

namespace startup_cache {

namespace {

// How long the VM that writes the cache may take: one that runs longer (a stopped process, a VM that
// loops) is ended, and would otherwise keep the key's lock, and every start from a cache, for good.
constexpr unsigned long kLongestDump = 10 * 60 * 1000;

// How long a maker waits for the start to hand it the record, which the start does as soon as it has
// started the maker.
constexpr unsigned long kLongestWaitForRecord = 10000;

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

// Gives the cache a VM wrote into `temporary` its finished name, after its bytes; removes it when it
// holds none.
bool nameCache(const CachePlace& place, const std::string& temporary, uint64_t classes, bool madeAgain) {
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
    // While the record is there, no start that maps the new cache lists its classes against the old count.
    writeCacheCount(place, classes, madeAgain);
    return true;
}

// Whether a cache of the key that fits is there, and then the classes of the list it was made from.
bool fittingCacheIsThere(const CachePlace& place, uint64_t& classes) {
    std::vector<std::string> names;
    platform::filesIn(place.folder, names);
    if (usableCache(place.folder, place.stem, place.key, place.mechanism, names).empty()) return false;
    CacheUse use;
    readCacheUse(place, names, use, false);
    classes = use.classes;
    return true;
}

}  // namespace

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
    const uint64_t classes = listedClasses(record);
    uint64_t cachedClasses = 0;
    bool made = false, again = false;
    // One maker for a key at a time: two would each remove the other's cache as an old one.
    if (!platform::holdLock(placeFile(place, CacheName::kLock, 0))) {
        traceCache({"another maker makes this cache; nothing is made"});
    } else if (fittingCacheIsThere(place, cachedClasses) && !(again = listMakesCacheAgain(classes, cachedClasses))) {
        // First starts that overlapped each hand a list on; the maker that took the lock before made it.
        traceCache({"a cache of this key that fits is there already; nothing is made"});
        made = true;
    } else if (enoughFreeSpace(place.folder) && createTemporary(temporary)) {
        // Made here, as this user's alone: the VM would make it as the umask has it.
        const std::string held = placeFile(place, CacheName::kVmTemporary, self);
        platform::createNewFile(held);
        platform::setEnvironmentVariable(kJobVariable, startupCacheJobText({StartupCacheJob::kDump, place.key, self}));
        traceCache({"starting the launcher again, for its VM to write ", temporary, " from ", record});
        const int status = platform::runAgainInBackground(settings.startDirectory, kLongestDump);
        // The classes the cache holds, what a start that maps it lists when it loads nothing else: on
        // JDK 25, which loads every class of the cache as it starts, more than the record named.
        const uint64_t heldClasses = listedClasses(held);
        platform::removeFile(held);
        if (status == 0) {
            made = nameCache(place, temporary, heldClasses > classes ? heldClasses : classes, again);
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

bool findJobPlace(const StartupCacheJob& job, const LaunchSettings& settings, CachePlace& place) {
    platform::lowerPriority();
    if (!findCachePlace(settings, place)) return false;
    if (place.key != job.key) {
        traceCache({"the settings give the key ", hex(place.key, 16), ", not the record's ", hex(job.key, 16), "; nothing is made"});
        return false;
    }
    return true;
}

}  // namespace startup_cache

using namespace startup_cache;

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
        // application's start. Nor is a dump whose maker was killed as it started it: the record is
        // there, and the dump ends without making anything.
        there = job.kind == StartupCacheJob::kMake
                    ? platform::pathExists(placeFile(place, CacheName::kTemporary, job.process)) ||
                          platform::pathExists(placeFile(place, CacheName::kRecord, platform::processId())) ||
                          platform::processRuns(job.process)
                    : platform::pathExists(files);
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

int makeStartupCache(const StartupCacheJob& job, const LaunchSettings& settings) {
    CachePlace place;
    return findJobPlace(job, settings, place) ? makeCache(job, place, settings) : 1;
}
