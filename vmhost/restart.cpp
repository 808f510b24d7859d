#include "vmhost/restart.h"

#include <optional>

#include "platform/platform.h"
#include "report/trace.h"
#include "vmhost/single_instance.h"
#include "vmhost/vm_host.h"

namespace {

constexpr char kRestartsVariable[] = "LAUNCHER_RESTARTS";
// Set by a launch that waits for its runs (Windows), for each run it starts: the name of its restart sign.
constexpr char kWaiterVariable[] = "LAUNCHER_RESTART_WAITER";
constexpr char kPrefix[] = "restart: ";

struct RestartPlan {
    std::optional<int> status;
    std::string startFolder;
    std::string executableFolder;
    std::optional<std::string> searchPath;
    std::vector<unsigned long> earlier;
    bool waiterStartsAgain = false;
    std::string waiterSign;
};
RestartPlan plan;

// Reached from the VM's exit hook (System.exit): a start again takes this process's place (Linux) or
// ends it with the status of the one it started (Windows), before the VM ends it with the application's.
void restartFromExitHook(int status) {
    const int result = restartOnStatus(status);
    if (result != status) platform::endProcessAtOnce(result);
}

}  // namespace

std::vector<unsigned long> parseRestartTimes(std::string_view text) {
    constexpr unsigned long kLongest = static_cast<unsigned long>(-1);
    std::vector<unsigned long> times;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        unsigned long value = 0;
        bool number = !piece.empty();
        for (const char digit : piece) {
            const unsigned long units = static_cast<unsigned long>(digit - '0');
            // A number past what the clock can show is no time of it.
            if (digit < '0' || digit > '9' || value > (kLongest - units) / 10) {
                number = false;
                break;
            }
            value = value * 10 + units;
        }
        if (number) {
            times.push_back(value);
            if (times.size() > kMostRestarts) times.erase(times.begin());
        }
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return times;
}

std::string nextRestartTimes(const std::vector<unsigned long>& earlier, unsigned long now) {
    std::string text;
    size_t within = 0;
    for (const unsigned long time : earlier) {
        if (time > now || now - time >= kRestartWindowMs) continue;
        ++within;
        text += std::to_string(time) + ",";
    }
    if (within >= kMostRestarts) return std::string();
    return text + std::to_string(now);
}

namespace {

void readRestartPlan(const LaunchSettings& settings) {
    plan.status = settings.restartExitCode;
    plan.startFolder = settings.startDirectory;
    plan.executableFolder = settings.executableDirectory;
    plan.searchPath = settings.searchPathAtStart;
    std::string earlier;
    if (platform::getEnvironmentVariable(kRestartsVariable, earlier)) {
        plan.earlier = parseRestartTimes(earlier);
        platform::removeEnvironmentVariable(kRestartsVariable);
    }
    // Where the start again takes this process's place no launch waits: the variable is a user's own.
    plan.waiterStartsAgain =
        !platform::kRestartTakesThisProcessPlace && platform::getEnvironmentVariable(kWaiterVariable, plan.waiterSign);
    platform::removeEnvironmentVariable(kWaiterVariable);
}

// The search path the launch was started with, or none when it had none: without the Vm= directories
// this start put in front, which the next one puts there again.
void restoreSearchPath() {
    if (plan.searchPath)
        platform::setEnvironmentVariable(platform::kSearchPathVariable, *plan.searchPath);
    else
        platform::removeEnvironmentVariable(platform::kSearchPathVariable);
}

// When the status asks for it and the bound allows: starts the executable again and gives the status
// of that run (Windows) or takes this process's place (Linux). Nothing when it is not started again.
std::optional<int> startAgain(int status) {
    const std::string times = nextRestartTimes(plan.earlier, platform::milliseconds());
    const std::string statusText = std::to_string(status);
    if (times.empty()) {
        traceWithoutAllocating({kPrefix, "the application ended with exit status ", statusText, " again, after ",
                                std::to_string(kMostRestarts), " starts again within ",
                                std::to_string(kRestartWindowMs / 1000), " s: no more; exit status ", statusText});
        return std::nullopt;
    }
    plan.earlier = parseRestartTimes(times);
    // Not a moment earlier: a start again that found the name held would hand its arguments to
    // this instance, which is ending.
    giveUpInstanceName();
    platform::setEnvironmentVariable(kRestartsVariable, times);
    restoreSearchPath();
    // A start folder removed while the application ran (a USB stick taken out) is no reason to stay ended.
    std::string folder = plan.startFolder;
    if (!platform::changeDirectory(folder)) {
        traceWithoutAllocating({kPrefix, "the start folder ", folder, " cannot be entered (", platform::lastFileError(),
                                "); the executable's folder is the start folder instead"});
        folder = plan.executableFolder;
    }
    traceWithoutAllocating({kPrefix, "the application ended with exit status ", statusText,
                            ", which Restart-Exit-Code= names: starting ", platform::executablePath(), " again in ",
                            folder});
    const int started = platform::restartThisExecutable(folder);
    if (started == -1) {
        traceWithoutAllocating({kPrefix, "the executable cannot be started again; exit status ", statusText});
        return std::nullopt;
    }
    traceWithoutAllocating({kPrefix, "the launch started again ended with exit status ", std::to_string(started)});
    return started;
}

}  // namespace

bool waitsForApplication(const LaunchSettings& settings) {
    return settings.restartExitCode && !settings.dryRun && !platform::kRestartTakesThisProcessPlace &&
           !platform::isEnvironmentVariableDefined(kWaiterVariable);
}

std::optional<int> runApplicationAndWait(const LaunchSettings& settings) {
    if (!waitsForApplication(settings)) return std::nullopt;
    readRestartPlan(settings);
    // A run's message for a failure ends it with status 1, which the key may name: only a run that
    // says so asks for the next one.
    const std::string sign = platform::makeRestartSign();
    platform::setEnvironmentVariable(kWaiterVariable, sign);
    restoreSearchPath();
    traceWithoutAllocating({kPrefix, "this launch runs the application as a process of its own and waits for it, so ",
                            "that a start again holds nothing of the run that ended"});
    int status = sign.empty() ? -1 : platform::runAgain(plan.startFolder);
    if (status == -1) {
        // The application still runs, in this process, and restarts as it always did.
        traceWithoutAllocating({kPrefix, "the application cannot be started as a process of its own; it runs in this one"});
        platform::removeEnvironmentVariable(kWaiterVariable);
        return std::nullopt;
    }
    while (status == *plan.status && platform::takeRestartSign()) {
        const std::optional<int> next = startAgain(status);
        if (!next) break;
        status = *next;
    }
    return status;
}

void prepareRestart(const LaunchSettings& settings) {
    if (!settings.restartExitCode || settings.dryRun) return;
    readRestartPlan(settings);
    setVmExitStatusAction(restartFromExitHook);
}

int restartOnStatus(int status) {
    if (!plan.status || status != *plan.status) return status;
    if (!plan.waiterStartsAgain) return startAgain(status).value_or(status);
    // The launch that waits starts it again once this process has ended, and counts the starts.
    giveUpInstanceName();
    platform::giveRestartSign(plan.waiterSign);
    traceWithoutAllocating({kPrefix, "the application ended with exit status ", std::to_string(status),
                            ", which Restart-Exit-Code= names: the launch that waits for this one starts it again"});
    return status;
}
