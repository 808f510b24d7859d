#!/usr/bin/env python3
"""One instance per user (Single-Instance=) of the Windows launcher under Wine, against the stand-in
jvm.dll: a first start whose main runs a while (STANDIN_JVM_MAIN_WAIT), a later start handed over to it
through the named pipe, and a pipe name that another program holds first.

    wine_single_instance.py --launcher EXE --runbox EXE --standin-dir DIR [--fixture-dir DIR]
                            [--bench-dir DIR] [unittest options]

The Wine bench, application folders and launches are those of wine_bench.py beside this file; the
squatter is fixture_app.exe's "pipe" mode (only with --fixture-dir).
"""
import os
import re
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_bench as bench  # noqa: E402
from wine_bench import setUpModule, tearDownModule  # noqa: E402,F401  (the bench's Wine, for this module)

KEY = "Single-Instance=com.example.Main.anotherStart"
# How long the first instance's main runs: long enough for a later start under qemu.
MAIN_WAIT_MS = 20000


class SingleInstance(bench.LauncherTest):
    def single_app(self):
        return self.app(ini=self.DEFAULT_INI + [KEY])

    def start_first(self, folder, trace_start, env=None):
        """The first start, in a thread of its own, once its main runs; gives the thread and its result."""
        outcome = {}
        env = dict({"STANDIN_JVM_MAIN_WAIT": str(MAIN_WAIT_MS), "TRACE_LAUNCHER": "trace.txt",
                    "STANDIN_JVM_HANDOVER_WINDOW": "1"}, **(env or {}))

        def run():
            outcome["result"] = self.launch(folder, env=env, cwd=trace_start, timeout=MAIN_WAIT_MS // 1000 + 60,
                                            output=os.path.join(trace_start, "first-output.txt"))
        thread = threading.Thread(target=run)
        thread.start()
        deadline = time.monotonic() + 120
        while not (os.path.exists(folder.log) and any(r.name == "main-args" for r in folder.records())):
            self.assertTrue(thread.is_alive(), "the first start ended early: %s" % outcome)
            self.assertLess(time.monotonic(), deadline, "the first start's main never ran")
            time.sleep(0.05)
        return thread, outcome

    def later(self, folder, args, start, log_name="later.log"):
        """A later start from `start`, with the trace on and a log of its own; gives the result, its log's
        records and its trace's events."""
        log = os.path.join(start, log_name)
        result = bench.WINE.run(folder.exe, args, cwd=start, output=os.path.join(start, "later-output.txt"),
                                env={"STANDIN_JVM_LOG": bench.winpath(log), "TRACE_LAUNCHER": "later-trace.txt"})
        records = bench.read_log(log) if os.path.exists(log) else []
        result.records = records
        with open(os.path.join(start, "later-trace.txt"), "rb") as f:
            events = [re.sub(r"^ +\d+ ms  \[\d+\]  ", "", line) for line in f.read().decode("utf-8").splitlines()[1:]]
        return result, records, events

    def test_a_later_start_hands_its_arguments_to_the_running_instance_through_the_pipe(self):
        folder = self.single_app()
        first_start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        thread, outcome = self.start_first(folder, first_start)
        later_start = tempfile.mkdtemp(prefix="later start ", dir=self.work)
        args = ["with blanks", "\u00e9t\u00e9", ""]
        result, records, events = self.later(folder, args, later_start)
        thread.join()
        self.assert_no_dialog(result, 0)
        with open(os.path.join(first_start, "trace.txt"), "rb") as f:
            first_trace = f.read().decode("utf-8")
        self.assertEqual([], records, "the later start loaded the VM library:\n" + "\n".join(events) + first_trace)
        self.assert_event(r"single instance: handed 3 arguments over to the running instance at "
                          r"\\\\\.\\pipe\\S-1-[-0-9]+-\d+-launcher-[0-9a-f]{16}; exit status 0", events)
        first = outcome["result"]
        first.records = folder.records()
        # The window that main shows after the hand-over is the one window allowed.
        first.windows = [w for w in first.windows if w.get("class") != "Static"]
        self.assert_no_dialog(first, 0)
        # Wine enforces no foreground lock: the window comes to the front with or without the right the
        # later start passes on, so this shows the call's effect, not that the right was needed.
        self.assertEqual([(b"set", b"front")], [tuple(r[1:]) for r in self.calls(first, "foreground")])
        self.assertEqual([b"0"], [r[1] for r in self.calls(first, "AttachCurrentThreadAsDaemon")])
        self.assertEqual([b"3"], [r[1] for r in self.calls(first, "handover-args")])
        self.assertEqual([a.encode("utf-8") for a in args],
                         [r[2] for r in self.calls(first, "handover-arg")])
        self.assertEqual([bench.winpath(later_start).encode("utf-8")], [r[1] for r in self.calls(first, "handover-folder")])
        # The call came from the attached thread, once. The thread starts as main is called, so main and
        # the attach may come in either order; the later start began once main had.
        names = [r.name for r in first.records]
        self.assertLess(names.index("AttachCurrentThreadAsDaemon"), names.index("handover-args"))
        self.assertLess(names.index("main-args"), names.index("handover-args"))
        self.assertEqual(1, len(self.calls(first, "main-args")))

    def test_a_running_instance_that_ends_before_it_answers_leaves_the_later_start_the_first(self):
        # As an application that exits while a later start waits: the later start says so, waits for the
        # name and runs as the first instance, with its arguments.
        folder = self.single_app()
        first_start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        thread, outcome = self.start_first(folder, first_start, env={"STANDIN_JVM_HANDOVER_EXIT": "2000"})
        later_start = tempfile.mkdtemp(prefix="later start ", dir=self.work)
        result, records, events = self.later(folder, ["again"], later_start)
        thread.join()
        self.assert_no_dialog(result, 0)
        self.assert_event(r"single instance: the running instance at \\\\\.\\pipe\\.* ended the connection before it "
                          r"answered; this start waits for it to give up its name", events)
        self.assert_event(r"single instance: the first instance; later starts are handed over at .*", events)
        self.assertEqual([b"1"], [r[1] for r in records if r.name == "main-args"])

    def test_a_hand_over_that_ends_the_application_with_the_restart_status_is_answered(self):
        # The method ends the application as System.exit(3) does, and Restart-Exit-Code=3 starts it
        # again: the later start is answered before that, and ends at once with its arguments handed
        # over, never waiting the 10 s and running an instance of its own.
        folder = self.app(ini=self.DEFAULT_INI + [KEY, "Restart-Exit-Code=3"])
        first_start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        thread, outcome = self.start_first(folder, first_start, env={"STANDIN_JVM_HANDOVER_EXIT": "0:3",
                                                                     "STANDIN_JVM_MAIN_WAIT": "8000"})
        later_start = tempfile.mkdtemp(prefix="later start ", dir=self.work)
        result, records, events = self.later(folder, ["again"], later_start)
        thread.join()
        self.assert_no_dialog(result, 0)
        self.assertEqual([], records)
        self.assert_event(r"single instance: handed 1 arguments over to the running instance at .*; exit status 0", events)
        first = outcome["result"]
        first.records = folder.records()
        self.assert_no_dialog(first, 0)
        # The first run, whose hand-over ended it, and its start again.
        self.assertEqual([b"1"], [r[1] for r in self.calls(first, "handover-args")])
        self.assertEqual(2, len(self.calls(first, "main-args")))

    def test_a_pipe_name_another_program_holds_first_gets_no_arguments(self):
        if not bench.CONFIG.get("fixture_dir"):
            raise unittest.SkipTest("no --fixture-dir: the squatter is fixture_app.exe")
        cases = [
            # the squatter's mode, what the later start traces
            ("pipe", r"the process serving \\\\\.\\pipe\\.* is not this executable of this user and session"),
            # Given up at once, and after a moment, where a later start used to wait the whole 10 s.
            ("deniedpipe", r"the pipe \\\\\.\\pipe\\.* refuses this user: another program holds it"),
            ("busypipe", r"every instance of the pipe \\\\\.\\pipe\\.* stayed busy for 500 ms: another program holds it"),
        ]
        folder = self.single_app()
        result, events = self.traced(folder)
        self.assert_no_dialog(result, 0)
        claimed = [e for e in events if e.startswith("single instance: the first instance")]
        self.assertTrue(claimed, events)
        pipe = claimed[0].rsplit(" at ", 1)[1]
        for mode, event in cases:
            with self.subTest(mode):
                work = tempfile.mkdtemp(prefix=mode + "-", dir=self.work)
                ready, done = os.path.join(work, "ready"), os.path.join(work, "done")
                squatter = {}
                fixture = os.path.join(bench.CONFIG["fixture_dir"], "x86_64", "fixture_app.exe")
                thread = threading.Thread(target=lambda: squatter.update(result=bench.WINE.run(
                    fixture, [mode, pipe, bench.winpath(ready), bench.winpath(done)], timeout=120,
                    output=os.path.join(work, "squatter.txt"))))
                thread.start()
                deadline = time.monotonic() + 120
                while not os.path.exists(ready):
                    self.assertLess(time.monotonic(), deadline, "the squatter made no pipe")
                    time.sleep(0.05)
                result, events = self.traced(folder, args=["secret"])
                with open(done, "wb"):
                    pass
                thread.join()
                self.assert_no_dialog(result, 0)
                self.assert_event(r"single instance: %s; this start runs an instance of its own" % event, events)
                self.assertEqual([b"secret"], self.main_args(result))
                self.assertEqual(0, squatter["result"].exit_code, squatter["result"].describe())

if __name__ == "__main__":
    bench.main()
