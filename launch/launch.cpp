#include "launch/launch.h"

#include <new>

#include "cache/startup_cache.h"
#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "settings/launch_settings.h"
#include "vmhost/restart.h"
#include "vmhost/single_instance.h"
#include "vmhost/vm_host.h"

// The same executable runs in one of these roles, which launch() tells once it has read the settings:
//   the application's start   creates the VM and runs main, or hands over to a running instance
//   the waiter (Windows)      with Restart-Exit-Code=, runs the application as a process of its own
//                             and starts it again while it ends with that status
//   the cache's maker         in the background, makes the start-up cache from a start's list
//   the maker's dump          started by the maker, its VM writes the cache and ends the process
namespace {

enum class Run { kApplication, kWaiter, kCacheMaker, kCacheDump };

// A process that only has the variable of a cache's job (left in the user's environment) is a start
// of the user's after all, and shows what a start shows from here on.
Run whichRun(const StartupCacheJob& cacheJob, const LaunchSettings& settings) {
    if (cacheJob.kind != StartupCacheJob::kNone) {
        if (confirmStartupCacheJob(cacheJob, settings))
            return cacheJob.kind == StartupCacheJob::kMake ? Run::kCacheMaker : Run::kCacheDump;
        showMessages();
        platform::attachParentConsole();
    }
    return waitsForApplication(settings) ? Run::kWaiter : Run::kApplication;
}

int startApplication(LaunchSettings& settings, const ProgramArguments& programArguments) {
    if (!settings.dryRun && handOverToRunningInstance(settings, programArguments)) return 0;
    expandClassPath(settings);
    VmOptions vmOptions = buildVmOptions(settings, programArguments);
    enterWorkingDirectory(settings, vmOptions);
    const std::optional<std::string> splashImage = takeSplashImage(vmOptions);
    if (!settings.dryRun) addStartupCacheOptions(settings, programArguments, vmOptions);
    traceVmInput(settings, vmOptions);
    if (!namesMainClass(settings)) fatalError(message::kNoClassName);
    const CreateJavaVm createJavaVm = loadVmLibrary(settings.vmDirectory);
    if (splashImage && !settings.dryRun) showSplashScreen(*settings.vmDirectory, *splashImage, vmOptions);
    settings.vmDirectory.reset();
    prepareRestart(settings);
    const int status = runMainClass(createJavaVm, vmOptions, settings, programArguments, {findHandOverMethod, serveHandOvers});
    finishStartupCache(status);
    return restartOnStatus(status);
}

// When the application cannot be started as a process of its own, it runs in this one after all.
int waitForApplication(LaunchSettings& settings, const ProgramArguments& programArguments) {
    if (const std::optional<int> status = runApplicationAndWait(settings)) return *status;
    return startApplication(settings, programArguments);
}

// The class path, the options and the working directory of the cache's processes are the start's:
// the key is made of them, and the dump's VM archives what the start's loaded. -splash: is the
// launcher's, not the VM's: the VM that writes the cache would refuse it.
VmOptions cacheJobOptions(LaunchSettings& settings, const ProgramArguments& programArguments) {
    expandClassPath(settings);
    VmOptions vmOptions = buildVmOptions(settings, programArguments);
    enterWorkingDirectory(settings, vmOptions);
    takeSplashImage(vmOptions);
    return vmOptions;
}

int runCacheMaker(const StartupCacheJob& cacheJob, LaunchSettings& settings, const ProgramArguments& programArguments) {
    cacheJobOptions(settings, programArguments);
    return makeStartupCache(cacheJob, settings);
}

int runCacheDump(const StartupCacheJob& cacheJob, LaunchSettings& settings, const ProgramArguments& programArguments) {
    VmOptions vmOptions = cacheJobOptions(settings, programArguments);
    return dumpStartupCache(cacheJob, settings, vmOptions);
}

}  // namespace

int launch() {
    std::set_new_handler([] { fatalError(message::kOutOfMemory); });
    platform::keepWorkingDirectoryOutOfLibrarySearch();
    // A process that makes the start-up cache in the background has no user who watches it.
    const StartupCacheJob cacheJob = takeStartupCacheJob();
    if (cacheJob.kind != StartupCacheJob::kNone)
        showNoMessages();
    else
        platform::attachParentConsole();
    startTrace();
    ProgramArguments programArguments = collectProgramArguments();
    LaunchSettings settings = readLaunchSettings();
    readVmArguments(settings, programArguments);
    switch (whichRun(cacheJob, settings)) {
        case Run::kCacheMaker: return runCacheMaker(cacheJob, settings, programArguments);
        case Run::kCacheDump: return runCacheDump(cacheJob, settings, programArguments);
        case Run::kWaiter: return waitForApplication(settings, programArguments);
        case Run::kApplication: break;
    }
    return startApplication(settings, programArguments);
}
