#!/usr/bin/env python3
"""One running instance per executable and user (Single-Instance=) against the JDK's real VM.

    single_instance_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

probe.SingleInstance appends a line to a log file for main and for each hand-over, and runs until its
standard input ends; the cases start the launcher several times from its application folder and read
the log, the exit statuses and the traces. Application folders and launches come from launcher_e2e.py.
"""
import glob
import os
import pwd
import resource
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402

KEY = "Single-Instance=probe.SingleInstance.anotherStart"
# Later starts wait this long at most for the running instance; a case that makes it not answer waits
# this long and a margin.
ANSWER_BOUND_SECONDS = 10


def units(text):
    return "u" + e2e.units(text)


def frame(start_folder, *arguments):
    """A hand-over as a later start sends it: the payload's length, then each string's length and its
    UTF-8 bytes, lengths in four bytes, little-endian."""
    payload = b"".join(struct.pack("<I", len(text)) + text for text in (start_folder, *arguments))
    return struct.pack("<I", len(payload)) + payload


def send_raw(place, data):
    """Sends `data` on a connection of this process's own to the instance listening at `place`, and
    waits until that instance closes it; its answer, empty when it closed without one."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(e2e.TIMEOUT_SECONDS)
        connection.connect(place)
        try:
            connection.sendall(data)
            answer = connection.recv(1)
            while connection.recv(4096):
                pass
            return answer
        except (BrokenPipeError, ConnectionResetError):
            return b""


def events(trace_path):
    """The trace's event lines, without their time and process."""
    if not os.path.exists(trace_path):
        return []
    with open(trace_path, encoding="utf-8") as file:
        return [line.split("]  ", 1)[1] for line in file.read().splitlines() if "]  " in line]


class SingleInstanceTest(e2e.LauncherTest):
    def new_app(self, key=KEY, vm_arguments=""):
        app = e2e.new_app(self, None)
        self.log = os.path.join(os.path.dirname(app.dir), "log")
        config = e2e.app_config("probe.SingleInstance", ("probe", "zem-set"), "Arguments=%s-Dprobe.log=%s" % (vm_arguments, self.log))
        if key:
            config += e2e.config(key)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"), config)
        return app

    def start(self, app, args=(), env=None, cwd=None, wait_ready=True):
        """A launch that keeps running until its standard input is closed; once it has printed READY
        when `wait_ready`."""
        process = subprocess.Popen([app.exe, *args], cwd=cwd or app.start, env=e2e.environment(env),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.end, process)
        if wait_ready:
            self.assertEqual(b"READY\n", process.stdout.readline(), process.stderr.read1() if process.poll() else b"")
        return process

    def end(self, process):
        if process.poll() is None:
            process.stdin.close()
            try:
                process.wait(e2e.TIMEOUT_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream and not stream.closed:
                stream.close()

    def calls(self):
        """The log's lines, each split into its words."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="ascii") as file:
            return [line.split(" ") for line in file.read().splitlines()]

    def assert_handed_over(self, process):
        self.assertEqual((0, b"", b""), (process.returncode, process.stdout, process.stderr))

    def test_a_later_start_hands_its_arguments_and_start_folder_to_the_running_instance(self):
        app = self.new_app()
        self.start(app, ["first"])
        elsewhere = os.path.join(os.path.dirname(app.dir), "elsewhere ü 漢")
        os.mkdir(elsewhere)
        args = ["with blanks", "é漢字", "\U0001F600", "", "--flag=x y", "relative/file.txt"]
        trace = os.path.join(elsewhere, "trace.txt")
        later = e2e.launch(app._replace(start=elsewhere), args, env={"TRACE_LAUNCHER": trace})
        self.assert_handed_over(later)
        self.assertEqual([["main", units(app.dir), units("first")],
                          ["handover", units(elsewhere), *map(units, args)]], self.calls())
        self.assertIn("single instance: handed 6 arguments over to the running instance", "\n".join(events(trace)))
        self.assertFalse([e for e in events(trace) if e.startswith("JNI_CreateJavaVM")], "the later start created a VM")

    def test_later_starts_at_once_all_get_through(self):
        app = self.new_app()
        self.start(app)
        results = {}

        def run(name):
            results[name] = e2e.launch(app, [name])
        threads = [threading.Thread(target=run, args=("later %d" % i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name, process in results.items():
            with self.subTest(name):
                self.assert_handed_over(process)
        calls = self.calls()
        self.assertEqual(["main"], [call[0] for call in calls if call[0] == "main"])
        self.assertEqual(sorted(units(name) for name in results), sorted(call[2] for call in calls if call[0] == "handover"))

    def test_a_later_start_while_the_first_creates_its_vm_waits_for_it(self):
        # Without the class data archive the VM takes long enough to be caught while it is created.
        app = self.new_app(vm_arguments="-Xshare:off ")
        first_trace = os.path.join(app.start, "first.txt")
        first = self.start(app, ["first"], env={"TRACE_LAUNCHER": first_trace}, wait_ready=False)
        deadline = time.monotonic() + 30
        while not any(e.startswith("single instance: the first instance") for e in events(first_trace)):
            self.assertLess(time.monotonic(), deadline, "the first start claimed nothing")
            time.sleep(0.001)
        self.assertFalse([e for e in events(first_trace) if e.startswith("calling")], "caught too late")
        later = e2e.launch(app, ["later"])
        self.assert_handed_over(later)
        # The serving thread starts as main is called, so the hand-over may come before main's own line:
        # main has written it once it is ready.
        self.assertEqual(b"READY\n", first.stdout.readline())
        self.assertCountEqual([["main", units(app.dir), units("first")], ["handover", units(app.start), units("later")]],
                              self.calls())

    def test_a_start_after_the_first_ended_or_was_killed_is_a_first_start(self):
        for how in ("ended", "killed"):
            with self.subTest(how):
                app = self.new_app()
                first = self.start(app, ["first"])
                if how == "ended":
                    first.stdin.close()
                else:
                    first.kill()
                first.wait(e2e.TIMEOUT_SECONDS)
                self.start(app, ["second"])
                # A first start in full: the next one is handed over to it.
                self.assert_handed_over(e2e.launch(app, ["third"]))
                self.assertEqual([["main", units(app.dir), units("first")], ["main", units(app.dir), units("second")],
                                  ["handover", units(app.start), units("third")]], self.calls())

    def test_a_dry_run_hands_nothing_over_and_takes_no_name(self):
        app = self.new_app()
        self.start(app, ["first"])
        dry = e2e.launch(app, ["second"], env={"LAUNCHER_DRY_RUN": "1"})
        self.assertEqual((0, e2e.dry_run_output("probe.SingleInstance"), b""), (dry.returncode, dry.stderr, dry.stdout))
        self.assertEqual([["main", units(app.dir), units("first")]], self.calls())
        # Nor does a dry run while none runs take the name from the first start that follows it.
        other = self.new_app()
        self.assertEqual(0, e2e.launch(other, env={"LAUNCHER_DRY_RUN": "1"}).returncode)
        self.start(other, ["third"])
        self.assertEqual([["main", units(other.dir), units("third")]], self.calls())

    def test_an_application_that_restarts_itself_comes_back(self):
        # A shutdown hook starts jpackage.app-path as the application exits, and lingers: the new start
        # meets the old instance on its way out, waits for its name and becomes the first instance. One
        # that lingers past the bound of a later start's wait must not keep its name meanwhile: a later
        # start is handed to the new instance.
        for linger in ("0", "500", "10500"):
            with self.subTest(linger=linger):
                app = self.new_app()
                trace = os.path.join(app.start, "trace-%s.txt" % linger)
                first = self.start(app, ["restart", linger], env={"TRACE_LAUNCHER": trace}, wait_ready=False)
                deadline = time.monotonic() + e2e.TIMEOUT_SECONDS
                while len(self.calls()) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                restarted = [["main", units(app.dir), units("restart"), units(linger)],
                             ["main", units(app.dir), units("restarted")]]
                if linger == "10500":
                    self.assert_handed_over(e2e.launch(app, ["later"], env={"TRACE_LAUNCHER": trace}))
                    restarted.append(["handover", units(app.start), units("later")])
                self.assertEqual(0, first.wait(e2e.TIMEOUT_SECONDS))
                # The new instance ends as its standard input, the old one's pipe, ends.
                self.assertEqual(restarted, self.calls())
                self.assertFalse([e for e in events(trace) if "did not answer within" in e], events(trace))

    def test_a_hand_over_that_ends_the_application_with_the_restart_status(self):
        # The method ends the application with the status Restart-Exit-Code= names (an "app --restart"
        # handed over). The later start is answered before the restart, and ends at once with its
        # arguments handed over; the start again is the one first instance.
        app = self.new_app(key=KEY + "\nRestart-Exit-Code=9")
        trace = os.path.join(app.start, "trace.txt")
        first = self.start(app, ["first"], env={"TRACE_LAUNCHER": trace})
        later = e2e.launch(app, ["exit", "9"], env={"TRACE_LAUNCHER": trace}, stdin=subprocess.DEVNULL)
        self.assert_handed_over(later)
        self.assertEqual(b"READY\n", first.stdout.readline())
        self.assert_handed_over(e2e.launch(app, ["after"]))
        first.stdin.close()
        self.assertEqual(0, first.wait(e2e.TIMEOUT_SECONDS))
        self.assertFalse([e for e in events(trace) if "did not answer" in e], events(trace))
        main = ["main", units(app.dir), units("first")]
        self.assertEqual([main, ["handover", units(app.start), units("exit"), units("9")], main,
                          ["handover", units(app.start), units("after")]], self.calls())

    def test_without_the_key_every_start_runs_its_own_main(self):
        app = self.new_app(key=None)
        self.start(app, ["first"])
        self.start(app, ["second"])
        self.assertEqual(["main", "main"], [call[0] for call in self.calls()])

    def test_an_exception_of_the_method_or_a_frame_past_the_bound_is_traced_and_the_application_goes_on(self):
        app = self.new_app()
        trace = os.path.join(app.start, "trace.txt")
        self.start(app, ["first"], env={"TRACE_LAUNCHER": trace})
        self.assert_handed_over(e2e.launch(app, ["throw"]))
        # A header one byte past the bound (4 MiB in all) is refused as it comes, not waited for.
        prefix = "single instance: the first instance; later starts are handed over at "
        place = [e[len(prefix):] for e in events(trace) if e.startswith(prefix)][0]
        self.assertEqual(b"", send_raw(place, struct.pack("<I", (4 << 20) - 4 + 1)))
        self.assert_handed_over(e2e.launch(app, ["after"]))
        self.assertEqual([units("first"), units("throw"), units("after")], [call[2] for call in self.calls()])
        self.assertIn("probe.SingleInstance.anotherStart threw java.lang.IllegalStateException: thrown by the hand-over",
                      events(trace))
        self.assertIn("single instance: a hand-over was refused: the frame is longer than the bound", events(trace))

    def test_a_later_start_whose_arguments_pass_the_bound_runs_an_instance_of_its_own_at_once(self):
        """Linux takes one argument of 128 KiB at most, and a command line of a quarter of the stack's limit: with
        that limit raised, 40 arguments of 127 KiB pass the 4 MiB that a hand-over may hold."""
        app = self.new_app()
        self.start(app, ["first"])
        args = ["%02d" % i + "a" * (127 << 10) for i in range(40)]
        trace = os.path.join(app.start, "trace.txt")
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        stack = 64 << 20 if hard == resource.RLIM_INFINITY else min(64 << 20, hard)
        later = subprocess.Popen([app.exe, *args], cwd=app.start, env=e2e.environment({"TRACE_LAUNCHER": trace}),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, hard)))
        self.addCleanup(self.end, later)
        self.assertEqual(b"READY\n", later.stdout.readline(), later.stderr.read1() if later.poll() else b"")
        self.assertEqual([["main", units(app.dir), units("first")], ["main", units(app.dir), *map(units, args)]],
                         self.calls())
        self.assertIn("single instance: the arguments are longer than a hand-over may be; this start runs an instance "
                      "of its own", events(trace))

    def test_a_running_instance_that_does_not_answer_leaves_the_later_start_an_instance_of_its_own(self):
        app = self.new_app()
        self.start(app, ["first"])
        trace = os.path.join(app.start, "trace.txt")
        began = time.monotonic()
        # The method never returns for this one, so the running instance never answers it.
        self.start(app, ["hang"], env={"TRACE_LAUNCHER": trace})
        self.assertGreaterEqual(time.monotonic() - began, ANSWER_BOUND_SECONDS - 1)
        self.assertEqual([["main", units(app.dir), units("first")], ["handover", units(app.start), units("hang")],
                          ["main", units(app.dir), units("hang")]], self.calls())
        self.assertTrue([e for e in events(trace) if "did not answer within 10000 ms; this start runs an instance of its own" in e],
                        events(trace))

    def test_a_missing_method_or_another_signature_launches_as_without_the_key(self):
        cases = [
            ("a missing method", "Single-Instance=probe.SingleInstance.noSuchMethod", "noSuchMethod"),
            ("another signature", "Single-Instance=probe.SingleInstance.oneParameter", "oneParameter"),
            ("a missing class", "Single-Instance=probe.NoSuchClass.anotherStart", "anotherStart"),
            ("no method named", "Single-Instance=anotherStart", "anotherStart"),
        ]
        for name, key, method in cases:
            with self.subTest(name):
                app = self.new_app(key=key)
                trace = os.path.join(app.start, "trace.txt")
                self.start(app, ["first"], env={"TRACE_LAUNCHER": trace})
                self.start(app, ["second"])
                self.assertEqual(["main", "main"], [call[0] for call in self.calls()])
                hints = [e for e in events(trace) if e.startswith("hint: " + key)]
                self.assertTrue(hints and method in hints[0] and "not set, so later starts run instances of their own" in hints[0],
                                events(trace))
            with self.subTest(name + ", DEBUG_LAUNCHER set"):
                app = self.new_app(key=key)
                self.assert_failure(e2e.launch(app, env={"DEBUG_LAUNCHER": "1"}),
                                    e2e.error_output("Error finding static method %s(String[], String)\n" % key.split("=", 1)[1]))

    def another_user(self):
        """A user of the test's own, removed with what the launcher and the VM kept for it in /tmp once
        the case's processes have ended; its name and user id."""
        name = "lnch-e2e-%d" % os.getpid()
        # One of that name left by an earlier run that was killed goes first.
        subprocess.run(["userdel", name], capture_output=True)
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name], check=True)
        uid = pwd.getpwnam(name).pw_uid
        # A folder of that id's from before is an earlier user's, whose sockets the case would find.
        shutil.rmtree("/tmp/launcher-%d" % uid, True)
        self.addCleanup(shutil.rmtree, "/tmp/hsperfdata_" + name, True)
        self.addCleanup(shutil.rmtree, "/tmp/launcher-%d" % uid, True)
        self.addCleanup(subprocess.run, ["userdel", name], check=True)
        return name, uid

    def app_for_another_user(self, root):
        """The application, its probe classes and a log anyone may write, all in `root`."""
        app = e2e.App(os.path.join(root, "app"), os.path.join(root, "app", "launcher"), os.path.join(root, "start"))
        shutil.copytree(os.path.join(e2e.CLASSES, "probe"), os.path.join(root, "probe"))
        os.mkdir(app.dir)
        os.mkdir(app.start)
        shutil.copy2(e2e.LAUNCHER, app.exe)
        self.log = os.path.join(root, "log")
        e2e.write_file(self.log, b"")
        os.chmod(self.log, 0o666)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"),
                       e2e.config(e2e.jdk_vm_line(), "Class-Path=" + os.path.join(root, "probe"),
                                  "Main-Class=probe.SingleInstance", "Arguments=-Dprobe.log=" + self.log, KEY))
        return app

    @unittest.skipUnless(os.geteuid() == 0 and all(map(shutil.which, ("runuser", "useradd", "userdel"))),
                         "runs only as root with runuser, useradd and userdel: another user's start needs a user of its own")
    def test_another_users_start_gets_an_instance_of_its_own_and_serves_no_one_else(self):
        user, uid = self.another_user()
        # Everything the other user reads or runs lies under a folder of its own in /tmp, opened to it.
        root = tempfile.mkdtemp(prefix="launcher-e2e-users-")
        self.addCleanup(shutil.rmtree, root, True)
        os.chmod(root, 0o755)
        app = self.app_for_another_user(root)
        for path, _, files in os.walk(root):
            os.chmod(path, 0o755)
            for name in files:
                os.chmod(os.path.join(path, name), os.stat(os.path.join(path, name)).st_mode | stat.S_IROTH)
        # runuser keeps the environment: the other user sees this user's runtime folder and must pass it by.
        runtime = tempfile.mkdtemp(prefix="launcher-e2e-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        self.start(app, ["root"], env={"XDG_RUNTIME_DIR": runtime})
        other = subprocess.Popen([shutil.which("runuser"), "-u", user, "--", app.exe, "other"], cwd=app.start,
                                 env=e2e.environment({"XDG_RUNTIME_DIR": runtime}),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.end, other)
        self.assertEqual(b"READY\n", other.stdout.readline(), other.stderr.read1() if other.poll() else b"")
        # Root may reach the other user's socket, but its connection is closed unread.
        places = glob.glob("/tmp/launcher-%d/launcher-*.socket" % uid)
        self.assertEqual(1, len(places), places)
        self.assertEqual(b"", send_raw(places[0], frame(app.start.encode(), b"from root")))
        self.assertEqual([["main", units(app.dir), units("root")], ["main", units(app.dir), units("other")]], self.calls())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("runuser") and shutil.which("useradd"),
                         "runs only as root with runuser and useradd: the test makes a user of its own")
    def test_a_folder_in_tmp_that_another_user_made_first_leaves_one_under_the_home(self):
        root = tempfile.mkdtemp(prefix="launcher-e2e-home-")
        self.addCleanup(shutil.rmtree, root, True)
        os.chmod(root, 0o755)
        user = "launcher-e2e-%d" % os.getpid()
        subprocess.run(["useradd", "--home-dir", os.path.join(root, "home"), "--create-home", user], check=True,
                       stdout=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, ["userdel", user], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Made first by root, as anyone may make it without a private runtime folder.
        squatted = "/tmp/launcher-%d" % pwd.getpwnam(user).pw_uid
        # What a user deleted before, whose number the new one got, may have left.
        shutil.rmtree(squatted, ignore_errors=True)
        os.mkdir(squatted, 0o755)
        self.addCleanup(os.rmdir, squatted)
        app = self.app_for_another_user(root)
        for path, _, files in os.walk(os.path.join(root, "probe")):
            os.chmod(path, 0o755)
        # runuser keeps root's HOME: the home is the user database's.
        command = [shutil.which("runuser"), "-u", user, "--", app.exe]
        env = e2e.environment({"XDG_RUNTIME_DIR": None})
        first = subprocess.Popen(command + ["first"], cwd=app.start, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.end, first)
        self.assertEqual(b"READY\n", first.stdout.readline(), first.stderr.read1() if first.poll() else b"")
        later = subprocess.run(command + ["later"], cwd=app.start, env=env, capture_output=True, timeout=e2e.TIMEOUT_SECONDS)
        self.assert_handed_over(later)
        self.assertEqual([["main", units(app.dir), units("first")], ["handover", units(app.start), units("later")]],
                         self.calls())
        self.assertTrue(os.path.isdir(os.path.join(root, "home", ".launcher")))


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
