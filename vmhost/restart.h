// Starting the application again when it ends with the exit status that "Restart-Exit-Code=" names,
// as a start script's loop does, within a bound that ends a crash loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/launch_settings.h"

// At most this many starts again within kRestartWindowMs; the next such end is the launch's end.
constexpr size_t kMostRestarts = 5;
constexpr unsigned long kRestartWindowMs = 60000;

// The times (in platform::milliseconds(), which all processes share) of the starts again that led to
// this one, as the environment variable LAUNCHER_RESTARTS holds them: decimal numbers separated by
// commas. What is no such number is left out, and only the last kMostRestarts count.
std::vector<unsigned long> parseRestartTimes(std::string_view text);

// Of `earlier`, the times within the window before `now`, and `now` behind them, as text for
// LAUNCHER_RESTARTS; empty when kMostRestarts of them lie within the window already, so that no
// start again is due.
std::string nextRestartTimes(const std::vector<unsigned long>& earlier, unsigned long now);

// Whether this launch is one that waits for the application: where a process cannot take another
// program in (Windows), with "Restart-Exit-Code=" and no dry run, in a launch that is not itself
// one that such a launch started.
bool waitsForApplication(const LaunchSettings& settings);

// Where a process cannot take another program in (Windows), with "Restart-Exit-Code=" and no dry
// run, in a launch that is not itself one of such runs: runs the application as a process of its own
// and waits for it, starting it again while it ends with the status and the bound allows, so that
// nothing of a run that ended is left when the next one starts. Gives the status the launch ends
// with; this process loads no VM. Nothing where the launch runs the application itself, or when it
// cannot be started as a process of its own.
std::optional<int> runApplicationAndWait(const LaunchSettings& settings);

// With "Restart-Exit-Code=" and no dry run: takes LAUNCHER_RESTARTS out of the environment (the
// application and what it starts never see it) and has the VM's exit hook restart too, for an
// application that ends through System.exit. Without the key nothing.
void prepareRestart(const LaunchSettings& settings);

// The status the launch ends with. When `status` is the one of "Restart-Exit-Code=" and the bound
// allows it: gives the one-instance name up, starts the executable again with the same command line
// in the start folder (the executable's folder when that is gone), with the search path it was started
// with, as platform::restartThisExecutable does: on Linux in this process's place, on Windows waiting
// for it and giving its status. In a run of runApplicationAndWait only the name is given up: the
// launch that waits starts it again. Otherwise, or when it cannot be started, `status` itself; the
// trace says which.
int restartOnStatus(int status);
