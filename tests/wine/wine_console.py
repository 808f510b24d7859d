#!/usr/bin/env python3
"""The console executable (launcher-console.exe) under Wine, against the stand-in jvm.dll: its
standard streams are the caller's, its exit status reaches the caller, and every failure is
"Error: <text>" on standard error with status 1, never a box.

    wine_console.py --launcher CONSOLE-EXE --gui-launcher GUI-EXE --runbox EXE --standin-dir DIR
                    [--bench-dir DIR] [unittest options]

The Wine bench, application folders and launches are those of wine_bench.py beside this file. The
cases that need pipes start the program with Wine directly, not through runbox: Wine hands a program
the pipes of the process that starts it as its standard handles.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_bench as bench  # noqa: E402
from wine_bench import setUpModule, tearDownModule  # noqa: E402,F401  (the bench's Wine, for this module)

GUI = {}  # --gui-launcher, read in main()

SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3


def subsystem(path):
    """The Subsystem field of a PE file's optional header."""
    with open(path, "rb") as f:
        head = f.read(4096)
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    return struct.unpack_from("<H", head, offset + 24 + 68)[0]


class ConsoleExecutable(bench.LauncherTest):
    def piped(self, folder, env=None, stdin=b"", program=None, args=(), cwd=None, log=None):
        """Runs the folder's exe (or program, a local path) under Wine with pipes for its three
        standard streams, from `cwd` (the folder's own by default), the stand-in logging to `log` (the
        folder's by default); returns (status, standard output, standard error, the stand-in's log)."""
        log = log or folder.log
        if os.path.exists(log):
            os.unlink(log)
        full_env = dict(bench.WINE.env, STANDIN_JVM_LOG=bench.winpath(log), **(env or {}))
        done = subprocess.run([bench.WINE.wine, program or folder.exe] + list(args), cwd=cwd or folder.dir,
                              env=full_env, input=stdin, capture_output=True, timeout=120)
        return done.returncode, done.stdout, done.stderr, bench.read_log(log)

    def test_subsystem_of_each_executable(self):
        for name, path, expected in [("launcher.exe", GUI["launcher"], SUBSYSTEM_GUI),
                                     ("launcher-console.exe", bench.CONFIG["launcher"], SUBSYSTEM_CONSOLE)]:
            with self.subTest(name):
                self.assertEqual(subsystem(path), expected)

    def test_standard_streams_and_status_are_the_callers(self):
        cases = [
            # (name, stand-in environment, standard input, status, standard output, the line main read)
            ("main returns", {"STANDIN_JVM_STDOUT": "converted 3 files"}, b"", 0, b"converted 3 files\r\n", None),
            ("System.exit(42)", {"STANDIN_JVM_EXIT": "42"}, b"", 42, b"", None),
            ("a line to System.in", {"STANDIN_JVM_STDIN": "1", "STANDIN_JVM_STDOUT": "name?"},
             b"Ada Lovelace\r\nnot read\r\n", 0, b"name?\r\n", "Ada Lovelace"),
            ("no input", {"STANDIN_JVM_STDIN": "1"}, b"", 0, b"", "none"),
            ("all three", {"STANDIN_JVM_STDIN": "1", "STANDIN_JVM_STDOUT": "ok", "STANDIN_JVM_EXIT": "42"},
             b"yes\n", 42, b"ok\r\n", "yes"),
        ]
        for name, env, stdin, status, stdout, line in cases:
            with self.subTest(name):
                code, out, err, records = self.piped(self.app(), env, stdin)
                self.assertEqual((code, out), (status, stdout), err)
                self.assertEqual([r.text(0) for r in records if r.name == "stdin"], [line] if line else [])
                self.assertEqual(len([r for r in records if r.name == "main-args"]), 1)

    def test_the_start_that_makes_the_start_up_cache_prints_only_the_applications_text(self):
        """The maker it starts in the background, and the VM that dumps the archive for it, print on no
        stream of the caller's: the pipes end with the start, and hold the application's text alone."""
        if self.arch != "x86_64":
            self.skipTest("a 32-bit process under this bench's qemu-user cannot start a process; the win64 exe runs this")
        folder = self.app(ini=["Vm=jre\\\\", "Class-Path=lib\\app.jar", "Main-Class=com.example.Main", "Startup-Cache=cache"])
        with open(folder.path("release"), "wb") as f:
            f.write(b'JAVA_VERSION="17.0.2"\r\n')
        code, out, err, _ = self.piped(folder, {"STANDIN_JVM_ARCHIVE": "1", "STANDIN_JVM_STDOUT": "converted 3 files"})
        self.assertEqual((0, b"converted 3 files\r\n", b""), (code, out, err))
        cache = folder.path("cache", "startup-cache")
        for _ in range(450):
            if any(name.endswith(".jsa") for name in os.listdir(cache)):
                break
            time.sleep(0.2)
        self.assertTrue(any(name.endswith(".jsa") for name in os.listdir(cache)), os.listdir(cache))
        # Nor does it open a console window of its own, as a console exe started by a process without a
        # console does unless told not to.
        self.assertEqual(["none"], [r.text(0) for r in folder.records() if r.name == "console-window"])

    def test_cmd_waits_for_it_and_reads_its_status(self):
        folder = self.app()
        with open(folder.path("run.bat"), "w", newline="") as f:
            f.write("@app.exe\r\n@echo status %ERRORLEVEL%\r\n")
        code, out, err, _ = self.piped(folder, {"STANDIN_JVM_STDOUT": "from main", "STANDIN_JVM_EXIT": "42"},
                                       program="cmd", args=("/c", "run.bat"))
        self.assertEqual(out.replace(b"\r\n", b"\n"), b"from main\nstatus 42\n", err)

    def test_a_script_sees_every_run_of_a_restart_and_the_last_status(self):
        # The launch cmd waits for starts each run again: the runs write to cmd's pipe, and cmd reads the
        # status the last run ended with once the bound ends the loop.
        if self.arch != "x86_64":
            self.skipTest("a 32-bit process under this bench's qemu-user cannot start a process; the win64 exe runs this")
        folder = self.app(ini=self.DEFAULT_INI + ["Restart-Exit-Code=42"])
        with open(folder.path("run.bat"), "w", newline="") as f:
            f.write("@app.exe\r\n@echo status %ERRORLEVEL%\r\n")
        code, out, err, records = self.piped(folder, {"STANDIN_JVM_STDOUT": "from main", "STANDIN_JVM_EXIT": "42"},
                                             program="cmd", args=("/c", "run.bat"))
        self.assertEqual(out.replace(b"\r\n", b"\n"), b"from main\n" * 6 + b"status 42\n", err)
        self.assertEqual(["std-handles"] * 6, [r.text(0) for r in records if r.name == "startup-info"])

    def test_failures_on_standard_error(self):
        cases = [
            # (name, exe name, .ini (False: none), stand-in environment, message)
            ("no .ini", "app", False, {}, "Cannot open config file app.ini"),
            # A file or pipe gets the ANSI code page's bytes.
            ("no .ini, a name outside ASCII", "outil-é", False, {}, "Cannot open config file outil-é.ini"),
            ("VM cannot be created", "app", None, {"STANDIN_JVM_CREATE": "-1"}, "Error creating VM"),
            # The VM's abort hook, with the message prepared before the VM existed.
            ("VM ends the process while it starts", "app", None, {"STANDIN_JVM_ABORT": "create"}, "Error creating VM"),
            ("no main class", "app", ["Vm=jre\\\\"], {}, "No class name specified"),
        ]
        for name, exe, ini, env, message in cases:
            expected = ("Error: " + message + "\r\n").encode(bench.ANSI)
            with self.subTest(name + ", through runbox"):
                # runbox reports any box and gives the program a file as standard error.
                result = self.launch(self.app(ini, name=exe), env=env)
                self.assert_no_dialog(result, 1)
                self.assertTrue(result.child_stderr.endswith(expected), result.describe())
            with self.subTest(name + ", through a pipe"):
                code, _, err, _ = self.piped(self.app(ini, name=exe), env)
                self.assertEqual(code, 1)
                self.assertTrue(err.endswith(expected), err)

    def test_an_exception_out_of_main_shows_no_box_and_no_error_line_of_the_launcher(self):
        env = {"STANDIN_JVM_THROW": "java/lang/IllegalStateException"}
        with self.subTest("standard error nowhere"):
            result = self.launch(self.app(), env=env, output=False)
            self.assert_no_dialog(result, 1)
        with self.subTest("standard error piped"):
            # The VM's handler writes the stack trace there; the launcher adds nothing.
            code, _, err, _ = self.piped(self.app(), env)
            self.assertEqual(code, 1)
            self.assertNotIn(b"Error: ", err)

    def test_a_dry_run_says_so_on_standard_error_and_never_in_a_box(self):
        line = b"Dry run: the VM was created and com.example.Main.main found; the application was not run\r\n"
        code, out, err, records = self.piped(self.app(), {"LAUNCHER_DRY_RUN": "1"})
        self.assertEqual((0, b"", line), (code, out, err))
        self.assertEqual([], [r for r in records if r.name == "main-args"])
        self.assert_no_dialog(self.launch(self.app(), env={"LAUNCHER_DRY_RUN": "1"}, output=False), 0)


class ConsoleBesideAnotherFeature(bench.LauncherTest):
    """The console executable with one more feature on: that feature keeps its promise, and the streams and
    the status stay the caller's. (Its pair with the dry run is test_a_dry_run_says_so_on_standard_error_and_
    never_in_a_box above.)"""

    TEXT = {"STANDIN_JVM_STDOUT": "from main"}
    LINE = b"from main\r\n"
    piped = ConsoleExecutable.piped

    def setUp(self):
        super().setUp()
        if self.arch != "x86_64":
            self.skipTest("a 32-bit process under this bench's qemu-user cannot start a process (the restart, the "
                          "cache's maker); the win64 exe runs these")

    def restart(self, folder):
        # The stand-in ends each start alike: the bound ends the loop after 5 starts again.
        code, out, err, records = self.piped(folder, dict(self.TEXT, STANDIN_JVM_EXIT="42"), args=["a b"])
        self.assertEqual((42, self.LINE * 6, b""), (code, out, err))
        self.assertEqual([b"a b"] * 6, [r[2] for r in records if r.name == "main-arg"])

    def single_instance(self, folder):
        env = dict(bench.WINE.env, STANDIN_JVM_LOG=bench.winpath(folder.log), STANDIN_JVM_MAIN_WAIT="6000",
                   STANDIN_JVM_STDOUT="first")
        first = subprocess.Popen([bench.WINE.wine, folder.exe], cwd=folder.dir, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: first.poll() is None and (first.kill(), first.wait()))
        deadline = time.monotonic() + 60
        while not (os.path.exists(folder.log) and any(r.name == "main-args" for r in folder.records())):
            self.assertIsNone(first.poll(), "the first start ended early")
            self.assertLess(time.monotonic(), deadline, "the first start's main never ran")
            time.sleep(0.05)
        start = tempfile.mkdtemp(prefix="later-", dir=self.work)
        later = self.piped(folder, self.TEXT, args=["later", "x y"], cwd=start, log=os.path.join(start, "later.log"))
        # Handed over: no VM of its own, nothing on its streams, status 0.
        self.assertEqual((0, b"", b"", []), later)
        out, err = first.communicate(timeout=120)
        self.assertEqual((0, b"first\r\n", b""), (first.returncode, out, err))
        records = folder.records()
        self.assertEqual([b"later", b"x y"], [r[2] for r in records if r.name == "handover-arg"])
        self.assertEqual([bench.winpath(start).encode()], [r[1] for r in records if r.name == "handover-folder"])

    def startup_cache(self, folder):
        with open(folder.path("release"), "wb") as f:
            f.write(b'JAVA_VERSION="17.0.2"\r\n')
        code, out, err, _ = self.piped(folder, dict(self.TEXT, STANDIN_JVM_ARCHIVE="1"))
        self.assertEqual((0, self.LINE, b""), (code, out, err))
        cache = folder.path("cache", "startup-cache")
        for _ in range(450):
            finished = [name for name in os.listdir(cache) if name.endswith(".jsa")]
            if finished:
                break
            time.sleep(0.2)
        self.assertEqual(1, len(finished), os.listdir(cache))
        code, out, err, records = self.piped(folder, self.TEXT)
        self.assertEqual((0, self.LINE, b""), (code, out, err))
        self.assertIn("-XX:SharedArchiveFile=" + bench.winpath(os.path.join(cache, finished[0])),
                      [r[2].decode(bench.ANSI) for r in records if r.name == "option"])

    def splash(self, folder):
        shutil.copy(bench.standin(self.arch, "splashscreen"), folder.path("jre", "splashscreen.dll"))
        with open(folder.path("splash.png"), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n the stand-in reads no image")
        code, out, err, records = self.piped(folder, self.TEXT)
        self.assertEqual((0, self.LINE, b""), (code, out, err))
        self.assertEqual(["SplashInit", "SplashLoadMemory"],
                         [r.name for r in records if r.name in ("SplashInit", "SplashLoadMemory")])

    def working_directory(self, folder):
        start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        code, out, err, records = self.piped(folder, self.TEXT, cwd=start)
        self.assertEqual((0, self.LINE, b""), (code, out, err))
        self.assertEqual([bench.winpath(start)], [r.text(0) for r in records if r.name == "cwd"])

    def test_each_other_feature_keeps_its_promise_and_the_streams_stay_the_callers(self):
        cases = [
            # (name, what the feature adds to the .ini, the start and its checks)
            ("restart", ["Restart-Exit-Code=42"], self.restart),
            ("one instance", ["Single-Instance=com.example.Main.anotherStart"], self.single_instance),
            ("start-up cache", ["Startup-Cache=cache"], self.startup_cache),
            ("splash screen", ["Arguments=-Xmx64m -splash:splash.png"], self.splash),
            ("the start folder as working directory", ["Working-Directory=%STARTDIR%"], self.working_directory),
        ]
        for name, lines, run in cases:
            with self.subTest(name):
                run(self.app(ini=self.DEFAULT_INI + lines))


def main():
    arguments = sys.argv[1:]
    if "--gui-launcher" not in arguments:
        sys.exit("--gui-launcher is required")
    at = arguments.index("--gui-launcher")
    GUI["launcher"] = arguments[at + 1]
    sys.argv = [sys.argv[0]] + arguments[:at] + arguments[at + 2:]
    bench.main()


if __name__ == "__main__":
    main()
