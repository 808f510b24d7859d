// The process the maker starts, whose VM writes the cache from the maker's list and ends the
// process.
#include "cache/internal.h"

#include <algorithm>

#include "platform/platform.h"
#include "vmhost/vm_host.h"

namespace startup_cache {

namespace {

// The options with which the VM, as it is created, writes into `output` the cache of the classes
// `record` lists, and then ends the process; it lists what it loaded, which the cache holds, in `held`.
std::vector<std::string> dumpingOptions(CacheMechanism mechanism, const std::string& record, const std::string& output,
                                        const std::string& held) {
    std::vector<std::string> options{"-Xshare:dump", "-XX:SharedClassListFile=" + record, "-XX:SharedArchiveFile=" + output,
                                     "-XX:DumpLoadedClassList=" + held};
    if (mechanism == CacheMechanism::kAheadOfTimeCache) options.push_back("-XX:+AOTClassLinking");
    return options;
}

}  // namespace

// The process the maker started: its VM writes the cache from the maker's record and ends the process.
int dumpCache(const StartupCacheJob& job, const CachePlace& place, const LaunchSettings& settings, VmOptions& vmOptions) {
    // No one would name what the VM wrote, and the next start removes the maker's files under it.
    if (!platform::processRuns(job.process)) {
        traceCache({"the maker, process ", decimal(job.process), ", has ended; nothing is made"});
        return 1;
    }
    const std::vector<std::string> options = dumpingOptions(place.mechanism, placeFile(place, CacheName::kRecord, job.process),
                                                            placeFile(place, CacheName::kTemporary, job.process),
                                                            placeFile(place, CacheName::kVmTemporary, job.process));
    vmOptions.erase(std::remove_if(vmOptions.begin(), vmOptions.end(), writesOnlyOutput), vmOptions.end());
    vmOptions.insert(vmOptions.begin() + (vmOptions.empty() ? 0 : 1), options.begin(), options.end());
    traceVmInput(settings, vmOptions);
    return createVmForItsWork(loadVmLibrary(settings.vmDirectory), vmOptions);
}

}  // namespace startup_cache

using namespace startup_cache;

int dumpStartupCache(const StartupCacheJob& job, const LaunchSettings& settings, VmOptions& vmOptions) {
    CachePlace place;
    return findJobPlace(job, settings, place) ? dumpCache(job, place, settings, vmOptions) : 1;
}
