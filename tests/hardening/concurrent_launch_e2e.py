#!/usr/bin/env python3
"""A dozen launches of one application folder at the same time, each hosting the JDK's real VM.

They share the folder, its configuration file, the JDK and one trace file; each must succeed and hand
its own arguments, and only those, to the application, and write to the trace the lines it writes
alone, each whole.

    concurrent_launch_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import launcher_e2e as e2e  # noqa: E402
import trace_e2e  # noqa: E402

LAUNCHES = 12
# Each traced alone: an empty Class-Path= line and a VM option give one trace line each. Thousands of
# lines keep every launch writing for tens of milliseconds, so that launches released together write
# at the same time whatever the scheduler does.
TRACED_LINES = 1500
HEADER = re.compile(r"^==== launcher trace, .* UTC, process (\d+)$")
LINE = re.compile(r"^ +\d+ ms  \[(\d+)\]  (.*)$")


def arguments_of(launch):
    # Distinct in count, text and characters outside ASCII, so that no launch can pass for another.
    return ["launch %d" % launch, "\u00e9\u20ac%d" % launch] + ["x"] * launch


def chatty_config():
    options = " ".join("-Dline%d=%d" % (n, n) for n in range(TRACED_LINES))
    return e2e.app_config("probe.Report", ("probe", "zem-set"), *["Class-Path="] * TRACED_LINES,
                          "Arguments=" + options)


def launch_together(app, launches):
    """Runs one launch per (arguments, environment) pair, all let go at the same moment: each waits in
    a shell that opens a named pipe, which lets every waiting reader through at once when it is opened
    for writing. The shell then becomes the launcher, under the same process id."""
    gate = os.path.join(app.start, "gate")
    os.mkfifo(gate)
    processes = [subprocess.Popen(["/bin/sh", "-c", 'echo; : <"$0" && exec "$@"', gate, app.exe, *args],
                                  cwd=app.start, env=e2e.environment(env), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE) for args, env in launches]
    # Each shell says it is there just before it opens the pipe.
    for process in processes:
        process.stdout.readline()
    with open(gate, "wb"):
        for process in processes:
            process.wait(e2e.TIMEOUT_SECONDS)
    ended = []
    for process, (args, _) in zip(processes, launches):
        ended.append(subprocess.CompletedProcess(args, process.returncode, process.stdout.read(),
                                                 process.stderr.read()))
        process.stdout.close()
        process.stderr.close()
    os.remove(gate)
    return processes, ended


def without_numbers(events):
    # Times, process ids and the time the VM took to start differ from one launch to the next.
    return [re.sub(r"\d+", "N", event) for event in events]


class ConcurrentLaunches(e2e.LauncherTest):
    def test_a_dozen_launches_of_one_folder_each_see_their_own_arguments(self):
        app = e2e.new_app(self, chatty_config())
        launches = [(arguments_of(n), {"TRACE_LAUNCHER": "alone-%d.txt" % n}) for n in range(LAUNCHES)]
        _, alone = launch_together(app, launches)
        alone_events = []
        for launch in range(LAUNCHES):
            self.report(alone[launch])
            with open(os.path.join(app.start, "alone-%d.txt" % launch), encoding="utf-8") as file:
                alone_events.append(without_numbers(trace_e2e.trace_events(file.read())))
            self.assertGreater(len(alone_events[launch]), 2 * TRACED_LINES)

        launches = [(arguments_of(n), {"TRACE_LAUNCHER": "shared.txt"}) for n in range(LAUNCHES)]
        started, processes = launch_together(app, launches)
        for launch, process in enumerate(processes):
            with self.subTest(launch=launch):
                expected = [e2e.units(argument) for argument in arguments_of(launch)]
                self.assertEqual(expected, self.report(process)["args"])

        with open(os.path.join(app.start, "shared.txt"), "rb") as file:
            lines = file.read().decode("utf-8").split("\n")
        self.assertEqual("", lines.pop(), "the shared trace does not end in a whole line")
        headers, events = [], {}
        for line in lines:
            header, event = HEADER.match(line), LINE.match(line)
            self.assertTrue(header or event, "not a trace line: %r" % line[:300])
            if header:
                headers.append(int(header.group(1)))
            else:
                events.setdefault(int(event.group(1)), []).append(event.group(2))
        pids = [process.pid for process in started]
        self.assertEqual(sorted(pids), sorted(headers))
        self.assertEqual(sorted(pids), sorted(events))
        for launch, pid in enumerate(pids):
            with self.subTest(launch=launch):
                self.assertEqual(alone_events[launch], without_numbers(events[pid]))


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
