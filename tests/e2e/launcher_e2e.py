#!/usr/bin/env python3
"""End-to-end tests of the native launcher against the JDK's real VM.

Each case builds an application folder in a temporary directory (the launcher copied in under the
name the case needs, beside the case's .ini), starts the launcher from another folder and checks the
exit status, the exact text on standard error and what the Java side reports.

    launcher_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The fixture classes dir holds one class-path directory per source set under tests/java: "probe"
(the main classes) and one per ZemSystem variant, so that a case picks which system class the VM sees.
"""
import collections
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

LAUNCHER = CLASSES = JDK = ""
TIMEOUT_SECONDS = 120
SYSTEM_CLASS = "com/zem/common/model/system/ZemSystem"
# A known search path, so that a case can tell what the launcher put in front of it.
BASE_PATH = "/usr/local/bin:/usr/bin:/bin"

App = collections.namedtuple("App", "dir exe start")


def vm_line(directory):
    """A Vm= line as the launcher's users write it: the directory, then two backslash bytes."""
    return "Vm=" + directory + "\\\\"


def jdk_vm_line():
    return vm_line(os.path.join(JDK, "lib"))


def class_path(*sets):
    return ":".join(os.path.join(CLASSES, name) for name in sets)


def config(*lines, end="\n"):
    return "".join(line + end for line in lines).encode()


def app_config(main_class="probe.Report", sets=("probe", "zem-set"), *more):
    """A configuration that runs `main_class` in the JDK's VM, followed by `more` lines."""
    return config(jdk_vm_line(), "Class-Path=" + class_path(*sets), "Main-Class=" + main_class, *more)



def start_xvfb(screen="640x480x24"):
    """A virtual X display of the test's own: the Xvfb process and the display's name, once it serves."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as number:
        return xvfb, ":" + number.readline().strip()


def new_app(test, config_bytes=None, exe_name="launcher", config_name="launcher.ini", folders=("app", "start")):
    """A fresh application folder with the launcher named `exe_name`, and a separate start folder."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="launcher-e2e-"))
    test.addCleanup(shutil.rmtree, root, True)
    app_folder, start_folder = (os.path.join(root, name) for name in folders)
    app = App(app_folder, os.path.join(app_folder, exe_name), start_folder)
    os.mkdir(app.dir)
    os.mkdir(app.start)
    shutil.copy2(LAUNCHER, app.exe)
    if config_bytes is not None:
        write_file(os.path.join(app.dir, config_name), config_bytes)
    return app


def write_file(path, data):
    with open(path, "wb") as file:
        file.write(data)


def environment(extra=None):
    """The caller's environment without what would change the launch or add VM chatter, with `extra`
    set over it (None drops a variable)."""
    dropped = ("DEBUG_LAUNCHER", "CLASSPATH", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS")
    env = {name: value for name, value in os.environ.items() if name not in dropped}
    env["PATH"] = BASE_PATH
    for name, value in (extra or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def child_processes(parent):
    """The numbers of the processes whose parent is `parent`."""
    children = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as file:
                fields = file.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == parent:
            children.append(int(entry))
    return children


def launch(app, args=(), env=None, command=None, timeout=TIMEOUT_SECONDS, **options):
    return subprocess.run([command or app.exe, *args], cwd=app.start, env=environment(env),
                          capture_output=True, timeout=timeout, **options)


def dry_run_output(main_class):
    """Standard error after a dry run that found everything."""
    return ("Dry run: the VM was created and %s.main found; the application was not run\n" % main_class).encode()


def error_output(message):
    """Standard error after a failure: the message behind "Error: ", ending in one line feed."""
    return ("Error: " + message + ("" if message.endswith("\n") else "\n")).encode()


def units(text):
    """The UTF-16 code units of `text` in the probe's hex form."""
    return text.encode("utf-16-be", "surrogatepass").hex()


class LauncherTest(unittest.TestCase):
    def assert_failure(self, process, stderr):
        self.assertEqual((1, stderr, b""), (process.returncode, process.stderr, process.stdout))

    def report(self, process):
        """What probe.Report printed, after checking that the launch ended cleanly."""
        self.assertEqual((0, b""), (process.returncode, process.stderr), process.stderr.decode(errors="replace"))
        for line in process.stdout.splitlines():
            if line.startswith(b"PROBE "):
                return json.loads(line[len(b"PROBE "):])
        self.fail("probe.Report printed no report: %r" % process.stdout[:2000])


class FailureMessages(LauncherTest):
    def test_each_failure_shows_its_message_and_exits_with_1(self):
        lib = os.path.join(JDK, "lib")
        cases = [
            ("no config file", None, None, lambda app: "Cannot open config file launcher.ini\n"),
            ("a config file in the start folder only", None,
             lambda app: write_file(os.path.join(app.start, "launcher.ini"), app_config()),
             lambda app: "Cannot open config file launcher.ini\n"),
            ("no Main-Class line",
             config(jdk_vm_line(), "Class-Path=" + class_path("probe")), None,
             lambda app: "No class name specified\n"),
            ("empty Main-Class", app_config(""), None, lambda app: "No class name specified\n"),
            ("the last Main-Class is empty", app_config("probe.Report", ("probe",), "Main-Class="), None,
             lambda app: "No class name specified\n"),
            ("no Vm line", config("Class-Path=" + class_path("probe"), "Main-Class=probe.Report"), None,
             lambda app: "No JVM directory specified\n"),
            ("empty Vm", config("Vm=", "Main-Class=probe.Report"), None,
             lambda app: "No JVM directory specified\n"),
            ("Vm without a doubled backslash", config("Vm=" + lib, "Main-Class=probe.Report"), None,
             lambda app: "No JVM directory specified\n"),
            ("Vm of a doubled backslash alone", config("Vm=\\\\", "Main-Class=probe.Report"), None,
             lambda app: "No JVM directory specified\n"),
            ("an empty Vm after a good one replaces it", config(jdk_vm_line(), "Vm=", "Main-Class=probe.Report"),
             None, lambda app: "No JVM directory specified\n"),
            ("no JVM directory",
             config(vm_line("/nonexistent-jvm"), "Main-Class=probe.Report"), None,
             lambda app: "Can't load library libjvm.so with path /nonexistent-jvm/server/libjvm.so"),
            ("JVM directory without a library",
             config(vm_line("jvm"), "Main-Class=probe.Report"), lambda app: os.mkdir(os.path.join(app.dir, "jvm")),
             lambda app: "Can't load library libjvm.so with path %s/jvm/server/libjvm.so" % app.dir),
            ("JVM directory named with printf directives",
             config(vm_line("jvm%s%d%n"), "Main-Class=probe.Report"), None,
             lambda app: "Can't load library libjvm.so with path %s/jvm%%s%%d%%n/server/libjvm.so" % app.dir),
            ("a search path longer than Windows allows",
             config(vm_line("d" * 32767), "Main-Class=probe.Report"), None,
             lambda app: ("Can't set path %s/%s" % (app.dir, "d" * 32767))[:1023]),
            ("a message longer than 1023 characters is cut",
             config(vm_line("d" * 1100), "Main-Class=probe.Report"), None,
             lambda app: ("Can't load library libjvm.so with path %s/%s/server/libjvm.so"
                          % (app.dir, "d" * 1100))[:1023]),
            ("a later Vm line wins, even when it names nothing usable",
             config(jdk_vm_line(), vm_line("/nonexistent-jvm"), "Main-Class=probe.Report"), None,
             lambda app: "Can't load library libjvm.so with path /nonexistent-jvm/server/libjvm.so"),
            ("a library without JNI_CreateJavaVM",
             config(vm_line("jvm"), "Main-Class=probe.Report"),
             lambda app: place_library(app, "jvm/server", os.path.join(lib, "server", "libjsig.so")),
             lambda app: "Can't find JNI_CreateJavaVM\n"),
            ("the client library is taken before the server one",
             config(vm_line("jvm"), "Main-Class=probe.Report"),
             lambda app: (place_library(app, "jvm/client", os.path.join(lib, "server", "libjsig.so")),
                          place_library(app, "jvm/server", os.path.join(lib, "server", "libjvm.so"))),
             lambda app: "Can't find JNI_CreateJavaVM\n"),
            ("main class missing", app_config("no.such.Main"), None,
             lambda app: "Error finding main class no/such/Main\n"),
            ("main class named in slash form already", app_config("no/such/Main"), None,
             lambda app: "Error finding main class no/such/Main\n"),
            ("main is an instance method", app_config("probe.InstanceMain"), None,
             lambda app: "Error finding static main method for class probe/InstanceMain\n"),
            ("main takes no arguments", app_config("probe.NoArgsMain"), None,
             lambda app: "Error finding static main method for class probe/NoArgsMain\n"),
        ]
        # A dry run meets every failure a start would, with the same message and status.
        for name, config_bytes, prepare, message in cases:
            for env in ({}, {"LAUNCHER_DRY_RUN": "1"}):
                with self.subTest(name, **env):
                    app = new_app(self, config_bytes)
                    if prepare:
                        prepare(app)
                    self.assert_failure(launch(app, env=env), error_output(message(app)))

    def test_a_refused_vm_option_fails_the_vm_creation(self):
        app = new_app(self, app_config("probe.Report", ("probe", "zem-set"), "Arguments=-Xno-such-option"))
        # The VM names the option itself before the launcher's message.
        self.assert_failure(launch(app), b"Unrecognized option: -Xno-such-option\n" + error_output("Error creating VM\n"))

    def test_a_vm_that_ends_the_process_while_it_is_created_still_gets_the_message(self):
        # HotSpot prints its reasons and ends the process itself, never returning from JNI_CreateJavaVM.
        initialization = b"Error occurred during initialization of VM\n"
        cases = [
            ("a heap the VM cannot reserve", "-Xmx3000000g", b"",
             initialization + b"Could not reserve enough space for 3145728000000KB object heap\n"),
            ("-Xshare:on with a class data archive that does not exist",
             "-Xshare:on -XX:SharedArchiveFile=/nonexistent/app.jsa",
             b"An error has occurred while processing the shared archive file.\n"
             b"Specified shared archive not found (/nonexistent/app.jsa).\n",
             initialization + b"Unable to use shared archive.\n"),
        ]
        for name, arguments, vm_stderr, vm_stdout in cases:
            with self.subTest(name):
                app = new_app(self, app_config("probe.Report", ("probe", "zem-set"), "Arguments=" + arguments))
                process = launch(app)
                self.assertEqual((1, vm_stderr + error_output("Error creating VM\n"), vm_stdout),
                                 (process.returncode, process.stderr, process.stdout))

    def test_with_debug_launcher_a_missing_test_mode_flag_is_an_error(self):
        missing_class = "Error finding class %s\n" % SYSTEM_CLASS
        missing_field = "Error finding static field testModeCapable for class %s\n" % SYSTEM_CLASS
        cases = [
            ("no ZemSystem", ("probe",), missing_class),
            ("ZemSystem without the field", ("probe", "zem-no-field"), missing_field),
            ("the field is an int", ("probe", "zem-int-field"), missing_field),
        ]
        # Defined at all is what counts, whatever the value.
        for value in ("1", "0", ""):
            for name, sets, message in cases:
                with self.subTest(name, DEBUG_LAUNCHER=value):
                    app = new_app(self, app_config("probe.Report", sets))
                    self.assert_failure(launch(app, env={"DEBUG_LAUNCHER": value}), error_output(message))

    def test_the_executable_folder_is_gone(self):
        app = new_app(self, app_config())
        # Started through a descriptor of the deleted file, the launcher's own folder no longer exists.
        descriptor = os.open(app.exe, os.O_RDONLY)
        self.addCleanup(os.close, descriptor)
        shutil.rmtree(app.dir)
        process = launch(app, command="/proc/self/fd/%d" % descriptor, pass_fds=(descriptor,))
        self.assert_failure(process, error_output("Cannot change current directory to %s/" % app.dir))

    def test_running_out_of_memory_while_reading_the_config_file(self):
        with open(LAUNCHER, "rb") as file:
            if b"__asan_init" in file.read():
                self.skipTest("AddressSanitizer needs more address space than the limit leaves")
        app = new_app(self, None)
        # A sparse gigabyte of NULs costs no disk, but reading it runs into the address-space limit.
        with open(os.path.join(app.dir, "launcher.ini"), "wb") as file:
            file.truncate(1 << 30)
        limit = 256 << 20
        process = launch(app, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assert_failure(process, error_output("Out of memory\n"))


def place_library(app, folder, library):
    os.makedirs(os.path.join(app.dir, folder), exist_ok=True)
    os.symlink(library, os.path.join(app.dir, folder, "libjvm.so"))


class FailureOrder(LauncherTest):
    def test_the_first_failure_met_is_the_one_shown(self):
        cases = [
            ("an unreadable config file before a missing main class", None,
             lambda app: os.mkdir(os.path.join(app.dir, "launcher.ini")),
             {}, "Cannot open config file launcher.ini\n"),
            ("a missing main class before a JVM directory without a library",
             config(vm_line("/nonexistent-jvm"), "Class-Path=x"), None, {}, "No class name specified\n"),
            ("a missing main class before a missing Vm line", config("Class-Path=x"), None, {},
             "No class name specified\n"),
            ("a missing main class before an empty Vm line", config("Vm=", "Class-Path=x"), None, {},
             "No class name specified\n"),
            ("a missing main class before a Vm line without a doubled backslash", config("Vm=jre", "Class-Path=x"),
             None, {}, "No class name specified\n"),
            ("the library before the VM options",
             config(vm_line("/nonexistent-jvm"), "Arguments=-Xno-such-option", "Main-Class=no.such.Main"),
             None, {}, "Can't load library libjvm.so with path /nonexistent-jvm/server/libjvm.so"),
            ("the system class before the main class",
             app_config("no.such.Main", ("probe",)), None, {"DEBUG_LAUNCHER": "1"},
             "Error finding class %s\n" % SYSTEM_CLASS),
        ]
        for name, config_bytes, prepare, env, message in cases:
            with self.subTest(name):
                app = new_app(self, config_bytes)
                if prepare:
                    prepare(app)
                self.assert_failure(launch(app, env=env), error_output(message))


class ApplicationRun(LauncherTest):
    def test_the_test_mode_flag_reads_false_although_the_class_set_it(self):
        for debug in ({}, {"DEBUG_LAUNCHER": "1"}):
            with self.subTest(**debug):
                app = new_app(self, app_config())
                self.assertEqual("false", self.report(launch(app, env=debug))["testMode"])

    def test_without_debug_launcher_a_missing_flag_is_passed_over(self):
        cases = [
            ("no ZemSystem", ("probe",), "no class"),
            ("ZemSystem without the field", ("probe", "zem-no-field"), "no field"),
            ("the field is an int, left as it was", ("probe", "zem-int-field"), "1"),
        ]
        for name, sets, seen in cases:
            with self.subTest(name):
                app = new_app(self, app_config("probe.Report", sets))
                self.assertEqual(seen, self.report(launch(app))["testMode"])

    def test_system_exit_ends_the_process_with_the_application_status(self):
        for main_class in ("probe.Exits", "probe.ExitsFromThread"):
            with self.subTest(main_class):
                process = launch(new_app(self, app_config(main_class)))
                self.assertEqual((42, b""), (process.returncode, process.stderr))

    def test_a_crash_after_the_vm_was_created_shows_no_message(self):
        app = new_app(self, app_config("probe.Crashes", ("probe", "zem-set"),
                                       "Arguments=-XX:-CreateCoredumpOnCrash -XX:ErrorFile=hs_err.log"))
        process = launch(app)
        self.assertEqual((1, b""), (process.returncode, process.stderr))
        self.assertIn(b"# A fatal error has been detected by the Java Runtime Environment:\n", process.stdout)
        self.assertTrue(os.path.exists(os.path.join(app.dir, "hs_err.log")))

    def test_an_exception_out_of_main_goes_to_the_thread_group_and_exits_with_1(self):
        app = new_app(self, app_config("probe.Throws"))
        process = launch(app)
        self.assertEqual(1, process.returncode)
        self.assertIn(b'Exception in thread "main" java.lang.IllegalStateException: thrown by probe.Throws\n',
                      process.stderr)
        self.assertIn(b"\tat probe.Throws.main(", process.stderr)
        self.assertNotIn(b"Error:", process.stderr)

    def test_threads_that_join_the_main_thread_see_it_end(self):
        # Without the detach, the watcher waits for the main thread and DestroyJavaVM for the watcher.
        watcher_line = b"watcher: main thread ended, alive=false\n"
        cases = [
            ("main returns", [], 0, [watcher_line], b""),
            ("main throws after installing a default handler", ["throw"], 1,
             [b"handler: main java.lang.IllegalStateException: thrown by probe.JoinsMain\n", watcher_line], b""),
        ]
        for name, args, status, lines, stderr in cases:
            with self.subTest(name):
                process = launch(new_app(self, app_config("probe.JoinsMain")), args, timeout=30)
                self.assertEqual((status, stderr), (process.returncode, process.stderr))
                self.assertEqual(sorted(lines), sorted(process.stdout.splitlines(keepends=True)))

    def test_a_thread_that_outlives_main_keeps_the_process_alive(self):
        app = new_app(self, app_config("probe.Outlives"))
        marker = os.path.join(app.start, "marker")
        process = launch(app, [marker])
        self.assertEqual((0, b""), (process.returncode, process.stderr))
        self.assertTrue(os.path.exists(marker), "the process ended before the thread wrote its file")


class DryRun(LauncherTest):
    def test_the_vm_is_created_and_main_found_and_nothing_of_the_application_runs(self):
        app = new_app(self, app_config("probe.Report", ("probe", "zem-set"), "Arguments=-splash:splash.png",
                                       "Single-Instance=probe.Report.main", "Startup-Cache=cache"))
        write_file(os.path.join(app.dir, "splash.png"), b"")
        trace = os.path.join(app.start, "trace.txt")
        # Set to anything, even empty, as DEBUG_LAUNCHER is.
        for value in ("1", ""):
            with self.subTest(LAUNCHER_DRY_RUN=value):
                process = launch(app, ["argument"], env={"LAUNCHER_DRY_RUN": value, "TRACE_LAUNCHER": trace})
                self.assertEqual((0, dry_run_output("probe.Report"), b""),
                                 (process.returncode, process.stderr, process.stdout))
        with open(trace, encoding="utf-8") as file:
            events = [line.split("]  ", 1)[1] for line in file.read().splitlines() if "]  " in line]
        self.assertIn("test mode: testModeCapable set to false", events)
        self.assertIn(dry_run_output("probe.Report").decode().rstrip("\n"), events)
        self.assertFalse([e for e in events if e.startswith(("calling ", "splash screen", "single instance",
                                                              "start-up cache"))], events)
        self.assertFalse([o for o in events if "ArchiveClassesAtExit" in o or "SharedArchiveFile" in o], events)
        self.assertFalse(os.path.exists(os.path.join(app.dir, "cache")))


class RestartExitCode(LauncherTest):
    def test_an_application_that_ends_with_the_status_is_started_again_within_the_bound(self):
        lib = os.path.join(JDK, "lib")
        cases = [
            # (name, more .ini lines, how each start ends, the status of the whole, starts, the caller's
            # environment beside the test's own)
            ("System.exit with the status, twice", ["Restart-Exit-Code=9"], "9,9,0", 0, 3, {}),
            ("the last start's own status", ["Restart-Exit-Code=9"], "9,42", 42, 2, {}),
            ("another status", ["Restart-Exit-Code=9"], "7,0", 7, 1, {}),
            ("an exception out of main, for status 1", ["Restart-Exit-Code=1"], "throw,0", 0, 2, {}),
            ("a crash loop stops after 5 starts again", ["Restart-Exit-Code=9"], "9", 9, 6, {}),
            ("one instance per user: the name is given up first",
             ["Restart-Exit-Code=9", "Single-Instance=probe.EndsWith.anotherStart"], "9,0", 0, 2, {}),
            ("the last line counts", ["Restart-Exit-Code=9", "Restart-Exit-Code="], "9,0", 9, 1, {}),
            ("no status", ["Restart-Exit-Code=nine"], "9,0", 9, 1, {}),
            # A normal end is never one to start again on: a loop up to the bound at every end.
            ("0 is no status", ["Restart-Exit-Code=0"], "0", 0, 1, {}),
            ("no key", [], "9,0", 9, 1, {}),
            # The start again is this very process: whoever waits sees the signal that ended it.
            ("a start again that SIGKILL ends", ["Restart-Exit-Code=9"], "9,kill", -9, 2, {}),
            # Each run sees the search path the first one saw, not one more Vm= directory in front each time.
            ("a caller with no search path", ["Restart-Exit-Code=9"], "9,9,0", 0, 3, {"PATH": None}),
            # No launch waits for the runs here: a user's own value of the variable that tells a run so is none.
            ("a caller's own LAUNCHER_RESTART_WAITER", ["Restart-Exit-Code=9"], "9,0", 0, 2,
             {"LAUNCHER_RESTART_WAITER": "1"}),
        ]
        for name, lines, ends, status, starts, caller in cases:
            with self.subTest(name):
                app = new_app(self, None)
                log = os.path.join(os.path.dirname(app.dir), "log")
                write_file(os.path.join(app.dir, "launcher.ini"), app_config(
                    "probe.EndsWith", ("probe", "zem-set"), "Arguments=-Dprobe.log=%s -Dprobe.ends=%s" % (log, ends), *lines))
                trace = os.path.join(app.start, "trace.txt")
                process = launch(app, ["a b", "é"], env={"TRACE_LAUNCHER": trace, **caller})
                self.assertEqual(status, process.returncode, process.stderr)
                with open(log, encoding="utf-8") as file:
                    seen = [line.split("\t") for line in file.read().splitlines()]
                # The same start folder, working directory, search path and arguments each time; what
                # counts the starts again is not the application's to see.
                path = lib + ":" + (environment(caller).get("PATH") or "")
                self.assertEqual([[app.start, app.dir, path, "-", "a b", "é"]] * starts, seen)
                with open(trace, encoding="utf-8") as file:
                    events = [line.split("]  ", 1)[1] for line in file.read().splitlines() if "]  " in line]
                restarts = [e for e in events if e.startswith("restart: ")]
                self.assertEqual(starts - 1, len([e for e in restarts if " again in " + app.start in e]), restarts)
                self.assertEqual(starts == 6, any(e.endswith(": no more; exit status 9") for e in restarts), restarts)
                if any(line.startswith("Single-Instance=") for line in lines):
                    # Each start again is a first instance at once, not one that waited for this one to answer.
                    self.assertEqual(starts, len([e for e in events if e.startswith("single instance: the first instance")]),
                                     [e for e in events if e.startswith("single instance")])

    def test_a_start_again_takes_what_the_last_run_held(self):
        # Each run locks a file, listens on a port and shows a window, then asks for the restart. The
        # next run must get all three, one window must be on the screen, and no process may be left of
        # an earlier run: the launch is the one process the caller started, with no child. What the
        # caller passed above the standard streams (a socket systemd hands over, a pipe) each run has,
        # as in a start script's loop, and so is the caller's environment, not the one the VM changed
        # (its AWT sets GDK_BACKEND once the window shows).
        caller_read, caller_write = os.pipe()
        self.addCleanup(os.close, caller_read)
        self.addCleanup(os.close, caller_write)
        caller_pipe = os.readlink("/proc/self/fd/%d" % caller_write)
        xvfb, display = start_xvfb()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        app = new_app(self, None)
        lock = os.path.join(app.start, "lock")
        write_file(os.path.join(app.dir, "launcher.ini"), app_config("probe.Holds", ("probe",), "Restart-Exit-Code=9"))
        caller_environment = environment({"DISPLAY": display})
        process = subprocess.Popen([app.exe, lock, str(port)], cwd=app.start, env=caller_environment,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   pass_fds=(caller_write,))
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        for stream in (process.stdin, process.stdout, process.stderr):
            self.addCleanup(stream.close)

        def mapped_windows():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display),
                                  capture_output=True, check=True, text=True).stdout
            ids = [line.split()[0] for line in tree.splitlines() if '"holds"' in line]
            states = [subprocess.run(["xwininfo", "-id", id], env=dict(os.environ, DISPLAY=display),
                                     capture_output=True, text=True).stdout for id in ids]
            return len([state for state in states if "Map State: IsViewable" in state])

        def caller_pipe_held():
            try:
                return os.readlink("/proc/%d/fd/%d" % (process.pid, caller_write)) == caller_pipe
            except OSError:
                return False

        def run_environment():
            # What the run was started with, but the count of starts again, which the launcher adds.
            with open("/proc/%d/environ" % process.pid, "rb") as file:
                return sorted(v.decode() for v in file.read().split(b"\0") if v and not v.startswith(b"LAUNCHER_RESTARTS="))

        # (what the run printed, windows mapped, child processes, the caller's pipe held, the environment)
        # per run: the first, then three restarts.
        seen = []
        for run in range(4):
            line = process.stdout.readline().decode()
            if not line:
                break
            seen.append((line, mapped_windows(), child_processes(process.pid), caller_pipe_held(), run_environment()))
            process.stdin.write(b"restart\n" if run < 3 else b"end\n")
            process.stdin.flush()
        started_with = sorted("%s=%s" % item for item in caller_environment.items())
        self.assertEqual([("READY %d lock=true port=bound\n" % process.pid, 1, [], True, started_with)] * 4, seen)
        self.assertEqual(0, process.wait(TIMEOUT_SECONDS))

    def test_an_executable_replaced_or_removed_while_the_application_runs(self):
        # An update replaces the executable while the application runs (a new file renamed over the old
        # one) and asks for the restart: the start again is the new file at the same path. One removed
        # cannot be started again: the launch ends with the application's status. A start folder removed
        # meanwhile (a USB stick taken out) makes the executable's folder the start folder.
        for change, starts, status in (("replaced", 2, 0), ("removed", 1, 9), ("start folder removed", 2, 0)):
            with self.subTest(change):
                app = new_app(self, None)
                log = os.path.join(os.path.dirname(app.dir), "log")
                write_file(os.path.join(app.dir, "launcher.ini"), app_config(
                    "probe.EndsWith", ("probe", "zem-set"), "Arguments=-Dprobe.log=%s -Dprobe.ends=wait:9,0" % log,
                    "Restart-Exit-Code=9"))
                trace = os.path.join(app.start, "trace.txt")
                process = subprocess.Popen([app.exe], cwd=app.start, env=environment({"TRACE_LAUNCHER": trace}),
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(process.kill)
                self.assertEqual(b"READY\n", process.stdout.readline())
                if change == "replaced":
                    shutil.copy2(app.exe, app.exe + ".new")
                    os.replace(app.exe + ".new", app.exe)
                elif change == "removed":
                    os.remove(app.exe)
                else:
                    shutil.move(app.start, app.start + "-moved")
                    trace = os.path.join(app.start + "-moved", "trace.txt")
                _, stderr = process.communicate(b"", TIMEOUT_SECONDS)
                self.assertEqual(status, process.returncode, stderr)
                with open(log, encoding="utf-8") as file:
                    starts_seen = [line.split("\t")[0] for line in file.read().splitlines()]
                self.assertEqual(starts, len(starts_seen))
                if change == "start folder removed":
                    self.assertEqual(app.dir, starts_seen[1])
                    with open(trace, encoding="utf-8") as file:
                        self.assertIn("restart: the start folder %s cannot be entered (No such file or directory); the executable's"
                                      " folder is the start folder instead" % app.start, file.read())

    def test_a_dry_run_starts_nothing_again(self):
        app = new_app(self, app_config("probe.Exits", ("probe", "zem-set"), "Restart-Exit-Code=42"))
        process = launch(app, env={"LAUNCHER_DRY_RUN": "1"})
        self.assertEqual((0, dry_run_output("probe.Exits")), (process.returncode, process.stderr))


class WhatTheApplicationSees(LauncherTest):
    def test_working_and_start_directories(self):
        cases = [
            ("absolute path", ("app", "start"), None),
            ("relative path", ("app", "start"), "../app/launcher"),
            ("folders named with blanks and percent signs", ("my app %s", "start here %d"), None),
        ]
        for name, folders, command in cases:
            with self.subTest(name):
                app = new_app(self, app_config(), folders=folders)
                properties = self.report(launch(app, command=command))["properties"]
                self.assertEqual((app.dir, app.start), (properties["user.dir"], properties["user.start.dir"]))

    def test_class_path_lines_are_joined_with_nothing_between(self):
        app = new_app(self, config(jdk_vm_line(), "Class-Path=" + class_path("probe"),
                                   "Class-Path=:" + class_path("zem-set"), "Main-Class=probe.Report"))
        report = self.report(launch(app))
        self.assertEqual(class_path("probe", "zem-set"), report["properties"]["java.class.path"])
        self.assertEqual("false", report["testMode"])

    def test_a_relative_class_path_is_read_from_the_executable_folder(self):
        app = new_app(self, config(jdk_vm_line(), "Class-Path=classes/probe:classes/zem-set",
                                   "Main-Class=probe.Report"))
        os.symlink(CLASSES, os.path.join(app.dir, "classes"))
        self.assertEqual("false", self.report(launch(app))["testMode"])

    def test_without_a_class_path_the_vm_looks_in_the_executable_folder(self):
        app = new_app(self, config(jdk_vm_line(), "Main-Class=probe.Report"))
        shutil.copytree(os.path.join(CLASSES, "probe", "probe"), os.path.join(app.dir, "probe"))
        self.assertEqual("no class", self.report(launch(app))["testMode"])

    def test_vm_arguments_arrive_as_system_properties(self):
        app = new_app(self, app_config("probe.Report", ("probe", "zem-set"),
                                       'Arguments=-Dx.first=1',
                                       'Arguments=-Dx.plain=1  "-Dx.spaced=a b"   "-Dx.tab=a\tb" -Dx.mid=a"b "" '
                                       '-Dx.empty= "-Dx.open=c d'))
        properties = self.report(launch(app))["properties"]
        seen = {name: value for name, value in properties.items() if name.startswith("x.")}
        self.assertEqual({"x.plain": "1", "x.spaced": "a b", "x.tab": "a\tb", "x.mid": 'a"b', "x.empty": "",
                          "x.open": "c d"}, seen)

    def test_every_vm_line_goes_in_front_of_path_as_read(self):
        first = "/nonexistent-jvm"
        app = new_app(self, config(vm_line(first), jdk_vm_line(), "Class-Path=" + class_path("probe"),
                                   "Main-Class=probe.Report"))
        self.assertEqual(":".join([os.path.join(JDK, "lib"), first, BASE_PATH]), self.report(launch(app))["path"])

    def test_without_path_the_jvm_directory_and_separator_become_path(self):
        app = new_app(self, app_config())
        self.assertEqual(os.path.join(JDK, "lib") + ":", self.report(launch(app, env={"PATH": None}))["path"])

    def test_vm_directory_spellings(self):
        lib = os.path.join(JDK, "lib")
        cases = [
            ("absolute", vm_line(lib), lib),
            ("a file name after the directory", "Vm=" + lib + "\\\\jvm.dll", lib),
            ("doubled backslashes inside", "Vm=" + JDK + "\\\\lib\\\\", lib),
            ("relative to the executable folder", vm_line("jre"), "{app}/jre"),
            ("relative with a dot", "Vm=.\\\\jre\\\\", "{app}/jre"),
            ("relative through a parent step", vm_line("missing/../jre"), "{app}/jre"),
            # A line that names no directory changes nothing in the search path.
            ("placeholders before the real line", ("Vm=", "Vm=jre", vm_line(lib)), lib),
        ]
        for name, lines, directory in cases:
            with self.subTest(name):
                lines = (lines,) if isinstance(lines, str) else lines
                app = new_app(self, config(*lines, "Class-Path=" + class_path("probe"), "Main-Class=probe.Report"))
                os.symlink(lib, os.path.join(app.dir, "jre"))
                # A jre beside the start folder would fail the launch if it were the one used.
                os.mkdir(os.path.join(app.start, "jre"))
                path = self.report(launch(app))["path"]
                self.assertEqual(directory.format(app=app.dir) + ":" + BASE_PATH, path)

    def test_an_unloadable_client_library_falls_back_to_the_server_one(self):
        app = new_app(self, config(vm_line("jvm"), "Class-Path=" + class_path("probe"), "Main-Class=probe.Report"))
        os.makedirs(os.path.join(app.dir, "jvm", "client"))
        write_file(os.path.join(app.dir, "jvm", "client", "libjvm.so"), b"not a library")
        place_library(app, "jvm/server", os.path.join(JDK, "lib", "server", "libjvm.so"))
        self.report(launch(app))

    def test_the_config_file_is_named_after_the_executable(self):
        decoy = app_config("no.such.Main")
        cases = [("tool", "tool.ini"), ("app.exe", "app.ini"), ("my.app", "my.app.ini"), ("run.exec", "run.exec.ini")]
        for exe_name, config_name in cases:
            with self.subTest(exe_name):
                app = new_app(self, app_config(), exe_name, config_name)
                write_file(os.path.join(app.dir, "launcher.ini"), decoy)
                self.report(launch(app))

    def test_started_through_a_symbolic_link_it_reads_the_config_file_beside_the_target(self):
        """/proc/self/exe names the link's target: the link's own name and folder play no part."""
        app = new_app(self, app_config())
        links = os.path.join(os.path.dirname(app.dir), "links")
        os.mkdir(links)
        write_file(os.path.join(links, "launcher.ini"), app_config("no.such.Main"))
        write_file(os.path.join(links, "tool.ini"), app_config("no.such.Main"))
        for name in ("launcher", "tool"):
            with self.subTest(name):
                os.symlink(app.exe, os.path.join(links, name))
                self.assertEqual(app.dir, self.report(launch(app, command=os.path.join(links, name)))["properties"]["user.dir"])

    def test_a_config_file_of_another_name_is_not_read(self):
        cases = [("tool", "launcher.ini", "tool.ini"), ("app.exe", "app.exe.ini", "app.ini")]
        for exe_name, present, wanted in cases:
            with self.subTest(exe_name):
                app = new_app(self, app_config(), exe_name, present)
                self.assert_failure(launch(app), error_output("Cannot open config file %s\n" % wanted))


class ConfigFileText(LauncherTest):
    def test_lines_read_like_text_mode(self):
        lib = os.path.join(JDK, "lib")
        cp = "Class-Path=" + class_path("probe", "zem-set")
        long_class_path = "Class-Path=" + "/nonexistent" * 10000 + ":" + class_path("probe", "zem-set")
        cases = [
            ("CR LF", config(vm_line(lib), cp, "Arguments=-Dx.a=1", "Main-Class=probe.Report", end="\r\n"),
             {"x.a": "1"}),
            ("a lone CR stays in the line",
             config(vm_line(lib), cp, "Arguments=-Dx.a=1\r-Dx.b=2", "Main-Class=probe.Report"),
             {"x.a": "1\r-Dx.b=2"}),
            ("0x1A ends the text",
             config(vm_line(lib), cp, "Main-Class=probe.Report\x1aMain-Class=no.such.Main", "Arguments=-Dx.a=1"),
             {}),
            ("a NUL ends the line's text",
             config(vm_line(lib), cp, "Arguments=-Dx.a=1\0 -Dx.b=2", "Main-Class=probe.Report\0.Missing"),
             {"x.a": "1"}),
            ("keys only at the first column and in this case",
             config(vm_line(lib), cp, "Main-Class=probe.Report", " Main-Class=no.such.Main", "main-class=no.such.Main",
                    "MAIN-CLASS=no.such.Main", "Main-Class =no.such.Main", "[Main-Class=no.such.Main]",
                    "; Vm=/nonexistent\\\\", "Arguments =-Dx.a=1"),
             {}),
            ("no line end after the last line", config(vm_line(lib), cp, "Main-Class=probe.Report")[:-1], {}),
            ("a line of 120000 characters", config(vm_line(lib), long_class_path, "Main-Class=probe.Report"), {}),
            ("a UTF-8 byte order mark before the first key",
             b"\xef\xbb\xbf" + config("Arguments=-Dx.a=\u00e9\u0141\u8868", vm_line(lib), cp, "Main-Class=probe.Report"),
             {"x.a": "\u00e9\u0141\u8868"}),
        ]
        for name, config_bytes, properties in cases:
            with self.subTest(name):
                report = self.report(launch(new_app(self, config_bytes)))
                seen = {key: value for key, value in report["properties"].items() if key.startswith("x.")}
                self.assertEqual(properties, seen)
                self.assertEqual("false", report["testMode"])


class ProgramArguments(LauncherTest):
    def test_no_or_only_empty_arguments(self):
        for arguments in ([], [""], ["", ""]):
            with self.subTest(arguments=arguments):
                report = self.report(launch(new_app(self, app_config()), arguments))
                self.assertEqual([units(argument) for argument in arguments], report["args"])

    def test_each_argument_arrives_exactly_and_in_order(self):
        arguments = [
            "plain", "", "two words", " blanks around ", "tab\there", "é", "€", "\U0001D11E", "x" * 300,
            "-jar", "/?", "-Dnot.a.vm.option=1", "--", '"quoted"', 'say "hi"', "back\\slash\\", "*", "$HOME",
            "line\nbreak", "mixed é€\U0001D11E", "",
        ]
        report = self.report(launch(new_app(self, app_config()), arguments))
        self.assertEqual(len(arguments), len(report["args"]))
        for index, (argument, seen) in enumerate(zip(arguments, report["args"])):
            with self.subTest(index=index, argument=argument[:20]):
                self.assertEqual(units(argument), seen)
        self.assertNotIn("not.a.vm.option", report["properties"])

    def test_bytes_that_are_no_utf8_become_replacement_characters(self):
        cases = [
            (b"\xff", "\ufffd"),
            (b"caf\xe9", "caf\ufffd"),
            (b"\xc0\xaf", "\ufffd\ufffd"),
            (b"\xed\xa0\x80", "\ufffd\ufffd\ufffd"),
            (b"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"),
            (b"end\xe2\x82", "end\ufffd\ufffd"),
            (b"\xe2\x82\xac\xff\xe2\x82\xac", "€\ufffd€"),
        ]
        report = self.report(launch(new_app(self, app_config()), [argument for argument, _ in cases]))
        self.assertEqual(len(cases), len(report["args"]))
        for (argument, text), seen in zip(cases, report["args"]):
            with self.subTest(argument=argument):
                self.assertEqual(units(text), seen)

    def test_many_and_long_arguments(self):
        arguments = ["argument %d" % index for index in range(2000)] + ["é" * 50000]
        report = self.report(launch(new_app(self, app_config()), arguments))
        self.assertEqual([units(argument) for argument in arguments], report["args"])


class JavaTools(LauncherTest):
    """What jps, jcmd and the VM's crash log name the application by: sun.java.command."""

    def test_the_main_class_and_the_arguments_as_the_java_command_writes_them(self):
        cases = [
            ("no arguments", "probe.Report", [], "probe.Report"),
            ("a main class written with slashes", "probe/Report", ["a"], "probe.Report a"),
            ("blanks inside an argument and an empty one", "probe.Report", ["two words", "", " x "],
             "probe.Report two words   x "),
            ("characters outside ASCII", "probe.Report", ["\u00e9t\u00e9", "\u20ac", "\U0001D11E"],
             "probe.Report \u00e9t\u00e9 \u20ac \U0001D11E"),
        ]
        for name, main_class, arguments, command in cases:
            with self.subTest(name):
                report = self.report(launch(new_app(self, app_config(main_class)), arguments))
                self.assertEqual(command, report["properties"]["sun.java.command"])

    def test_a_value_set_in_arguments_stands(self):
        for value in ("Vendor Tool --mode=x", ""):
            with self.subTest(value=value):
                app = new_app(self, app_config("probe.Report", ("probe", "zem-set"),
                                               'Arguments="-Dsun.java.command=%s"' % value))
                self.assertEqual(value, self.report(launch(app, ["a"]))["properties"]["sun.java.command"])

    def test_jps_and_jcmd_name_the_running_application(self):
        app = new_app(self, app_config("probe.Waits"))
        process = subprocess.Popen([app.exe, "one", "two words"], cwd=app.start, env=environment(),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertEqual(b"READY\n", process.stdout.readline())
            tools = os.path.join(JDK, "bin")
            jps = subprocess.run([os.path.join(tools, "jps"), "-l"], capture_output=True, text=True,
                                 timeout=TIMEOUT_SECONDS)
            self.assertIn("%d probe.Waits" % process.pid, jps.stdout.splitlines(), jps.stdout + jps.stderr)
            jcmd = subprocess.run([os.path.join(tools, "jcmd"), str(process.pid), "VM.command_line"],
                                  capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
            self.assertIn("java_command: probe.Waits one two words", jcmd.stdout.splitlines(), jcmd.stdout + jcmd.stderr)
        finally:
            process.stdin.close()
            process.wait(TIMEOUT_SECONDS)
            process.stdout.close()
            process.stderr.close()
        self.assertEqual(0, process.returncode)


def snapshot(launcher):
    """A private copy of the launcher, so that every case runs the same build even while it is rebuilt."""
    folder = tempfile.mkdtemp(prefix="launcher-e2e-bin-")
    copy = shutil.copy2(launcher, folder)
    os.chmod(copy, 0o755)
    return folder, copy


def run_tests(built, options):
    """Runs the started script's cases, with unittest's `options`, against a private copy of `built`."""
    global LAUNCHER
    snapshot_folder, LAUNCHER = snapshot(built)
    try:
        unittest.main(module="__main__", argv=sys.argv[:1] + options)
    finally:
        shutil.rmtree(snapshot_folder, True)


if __name__ == "__main__":
    built, CLASSES, JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    run_tests(built, sys.argv[4:])
