// The start that has its VM list the classes it loads, and hands the list to a maker once it has
// ended.
#include "cache/internal.h"

#include <cstdlib>

#include "platform/platform.h"
#include "vmhost/vm_host.h"

namespace startup_cache {

namespace {

// A cache is made only where it leaves this much free: it takes tens of megabytes, and a VM whose
// archive write fails at exit may end the process with status 1 (JDK 17).
constexpr uint64_t kLeastFreeBytes = 256ull << 20;

void removeTemporary() { platform::removeFile(pending.temporary); }

// A VM that could not be created leaves no temporary file behind (a start that maps a cache removes
// it with its mark, at the end).
void vmCreationEnded(bool created) {
    pending.vmCreated = created;
    if (!created && pending.mark.empty() && !pendingTaken.exchange(true)) removeTemporary();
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

// Has the VM list the classes it loads, under a temporary name of this process's own, for the cache
// of `pending`'s place; false when the folder cannot take it.
bool listClasses(const LaunchSettings& settings, std::vector<std::string>& options, const char* why) {
    const std::string temporary = placeFile(pending.place, CacheName::kTemporary, platform::processId());
    // A VM learns that it cannot write its file only at exit; the launcher finds out before the VM exists.
    if (!enoughFreeSpace(pending.place.folder) || !createTemporary(temporary)) return false;
    pending.temporary = temporary;
    pending.startFolder = settings.startDirectory;
    pending.restartStatus = settings.restartExitCode;
    setVmCreationAction(vmCreationEnded);
    traceCache({why, "the VM lists the classes it loads in ", temporary});
    options.push_back("-XX:DumpLoadedClassList=" + temporary);
    return true;
}

// The options that have the VM record what the cache is made from; none when the folder cannot take it.
std::vector<std::string> startRecording(const CachePlace& place, const LaunchSettings& settings) {
    pending = PendingCache{};
    pending.place = place;
    std::vector<std::string> options;
    if (!listClasses(settings, options, "none fits yet; ")) return options;
    pendingTaken = false;
    setVmExitAction(finishStartupCache);
    // A VM that fails while it creates itself ends the process itself, through neither hook; so does
    // fatalError.
    std::atexit(endedPastTheVm);
    return options;
}

// A start that maps the cache counts itself beside it, and a few such starts list their classes too:
// one that loads a good share more than the cache's list held has the cache made again from its own.
void listWhileMapping(const CachePlace& place, const LaunchSettings& settings, const std::vector<std::string>& names,
                      std::vector<std::string>& options) {
    CacheUse use;
    if (!readCacheUse(place, names, use, true)) return;
    if (!listsClassesWhileMapping(use.starts) || runningMaker(place, names)) return;
    pending.cachedClasses = use.classes;
    listClasses(settings, options, "mapped, and ");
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

}  // namespace

// A library may end the process by exit() past the VM's exit hook (Xlib, when the session's display
// goes): an end like any other, unless the VM aborted first (the mark stays); one through fatalError
// before main (no main class) hands no list on.
void endedWhileMapping() {
    if (vmAborted()) return;
    if (!mainCalled() && !pending.temporary.empty()) {
        traceCache({"the start did not end as the application meant it to; ", pending.temporary, " is removed"});
        removeTemporary();
        pending.temporary.clear();
    }
    finishStartupCache(0);
}

PendingCache pending;
std::atomic<bool> pendingTaken{true};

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

}  // namespace startup_cache

using namespace startup_cache;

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
        // Those with arguments of the user's list nothing, as below.
        if (!options.empty() && programArguments.size() <= settings.fixedProgramArguments)
            listWhileMapping(place, settings, names, options);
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
    if (!pending.mark.empty()) platform::removeFile(pending.mark);
    if (pending.temporary.empty()) return;
    if (!pending.vmCreated || (status != 0 && status != pending.restartStatus)) {
        // main threw, or the application ended with a status of failure: what it loaded is no start's.
        traceCache({"the start ended with exit status ", decimal(static_cast<uint64_t>(status) & 0xffffffffu),
                    "; no cache is made from ", pending.temporary});
        removeTemporary();
        return;
    }
    if (!pending.mark.empty()) {
        const uint64_t listed = listedClasses(pending.temporary);
        const bool again = listMakesCacheAgain(listed, pending.cachedClasses);
        traceCache({"the start listed ", decimal(listed), " classes, the cache's list ", decimal(pending.cachedClasses),
                    again ? ": made again" : ": the cache stays"});
        if (!again) {
            removeTemporary();
            return;
        }
    }
    handToMaker(pending);
}
