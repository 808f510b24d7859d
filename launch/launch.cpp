#include "launch/launch.h"

#include <new>

#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "settings/launch_settings.h"
#include "vmhost/restart.h"
#include "vmhost/single_instance.h"
#include "cache/startup_cache.h"
#include "vmhost/vm_host.h"

int launch() {
    std::set_new_handler([] { fatalError(message::kOutOfMemory); });
    platform::keepWorkingDirectoryOutOfLibrarySearch();
    // A process that makes the start-up cache in the background has no user who watches it; one that
    // only has the variable of such a one (left in the user's environment) is a start after all.
    const StartupCacheJob cacheJob = takeStartupCacheJob();
    bool inBackground = cacheJob.kind != StartupCacheJob::kNone;
    if (inBackground)
        showNoMessages();
    else
        platform::attachParentConsole();
    startTrace();
    ProgramArguments programArguments = collectProgramArguments();
    LaunchSettings settings = readLaunchSettings();
    readVmArguments(settings, programArguments);
    if (inBackground && !confirmStartupCacheJob(cacheJob, settings)) {
        inBackground = false;
        showMessages();
        platform::attachParentConsole();
    }
    if (const std::optional<int> status = inBackground ? std::nullopt : runApplicationAndWait(settings)) return *status;
    if (!settings.dryRun && !inBackground && handOverToRunningInstance(settings, programArguments)) return 0;
    expandClassPath(settings);
    VmOptions vmOptions = buildVmOptions(settings, programArguments);
    enterWorkingDirectory(settings, vmOptions);
    // -splash: is the launcher's, not the VM's: the VM that writes the cache would refuse it.
    const std::optional<std::string> splashImage = takeSplashImage(vmOptions);
    if (inBackground) return runStartupCacheJob(cacheJob, settings, vmOptions);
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
