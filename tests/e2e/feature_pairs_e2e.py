#!/usr/bin/env python3
"""Two of the launcher's features at once, a row for each pair, against the JDK's real VM: a restart on an
exit status, one instance per user, the start-up cache, the splash screen (on a virtual X display of the
test's own, Xvfb), the start folder as working directory, the dry run and the install's check (a fresh
build of the source, configured once and installed once per row with that row's .ini).

    feature_pairs_e2e.py <launcher> <fixture classes dir> <JDK home> <source dir> <build dir> [unittest options]

probe.Features logs each run of main and each hand-over, shows whether it got a splash, and ends as the
row asks, run after run. A row asserts what each of its two features promises on its own: the statuses,
the arguments and folders each run and hand-over got, the number of runs, the cache made and then used,
the splash shown, nothing run by a dry run. Application folders and launches come from launcher_e2e.py.
"""
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402
import install_e2e  # noqa: E402
import splash_e2e  # noqa: E402
import startup_cache_e2e as cache_e2e  # noqa: E402

SOURCE = BUILD = ""
TRACE = "trace.txt"
# A start with program arguments makes no cache: the cache's rows start without them.
ARGS = ["one", "two words"]
LATER = ["later", "x y"]
AGAIN = ["after the restart"]
DRY_RUN_LINE = e2e.dry_run_output("probe.Features")

# What each feature adds to the .ini; the splash's option goes into Arguments=, and the dry run and the install
# are steps of the row.
FEATURES = {
    "restart": ["Restart-Exit-Code=9"],
    "single instance": ["Single-Instance=probe.Features.anotherStart"],
    "cache": ["Startup-Cache=cache"],
    "splash": [],
    "working directory": ["Working-Directory=%STARTDIR%"],
    "dry run": [],
    "install": [],
}
PAIRS = list(itertools.combinations(FEATURES, 2))

DISPLAY = None
xvfb = None


def setUpModule():
    global DISPLAY, xvfb
    xvfb, DISPLAY = e2e.start_xvfb()


def tearDownModule():
    xvfb.terminate()
    xvfb.wait()
    Vendor.remove()


class Vendor:
    """What every row's application folder holds beside its launcher and .ini (the jars, the splash image, a
    runtime made by jlink, since the install's check refuses one that is a link out of the folder), made once,
    and the fresh build that installs it, configured and built once. A row without the install links to the
    runtime rather than copy it."""
    scratch = None
    build = None

    @classmethod
    def folder(cls):
        if cls.scratch is None:
            cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="launcher-pairs-"))
            app = os.path.join(cls.scratch, "vendor")
            os.makedirs(os.path.join(app, "lib"))
            for jar, classes in (("probe.jar", "probe"), ("zem.jar", "zem-set")):
                cache_e2e.make_jar(os.path.join(app, "lib", jar), classes)
            e2e.write_file(os.path.join(app, "splash.png"), splash_e2e.PLAIN)
            subprocess.run([os.path.join(e2e.JDK, "bin", "jlink"), "--add-modules", "java.base,java.desktop",
                            "--strip-debug", "--no-header-files", "--no-man-pages", "--output", os.path.join(app, "jre")],
                           check=True)
            cls.ini = os.path.join(cls.scratch, "myapp.ini")
        return os.path.join(cls.scratch, "vendor")

    @classmethod
    def fill(cls, folder):
        vendor = cls.folder()
        for name in os.listdir(vendor):
            source = os.path.join(vendor, name)
            if name == "jre":
                os.symlink(source, os.path.join(folder, name))
            elif os.path.isdir(source):
                shutil.copytree(source, os.path.join(folder, name))
            else:
                shutil.copy2(source, folder)

    @classmethod
    def install(cls, ini, prefix):
        """Installs the vendor's folder with `ini` into `prefix`; the install's CompletedProcess."""
        vendor = cls.folder()
        e2e.write_file(cls.ini, ini)
        if cls.build is None:
            cache = install_e2e.read_cache(BUILD)
            cls.cmake = cache["CMAKE_COMMAND"]
            inherited = ["-D%s=%s" % (name, cache[name]) for name in install_e2e.INHERITED if name in cache]
            build = os.path.join(cls.scratch, "build")
            install_e2e.run(cls.cmake, "-S", SOURCE, "-B", build, *inherited, "-DLAUNCHER_INSTALL_NAME=myapp",
                            "-DLAUNCHER_APP_INI=" + cls.ini, "-DLAUNCHER_APP_DIR=" + vendor, "-DLAUNCHER_TESTS=OFF")
            install_e2e.run(cls.cmake, "--build", build, "--target", "launcher", "-j2")
            cls.build = build
        return subprocess.run([cls.cmake, "--install", cls.build, "--prefix", prefix], capture_output=True, text=True,
                              env=e2e.environment())

    @classmethod
    def remove(cls):
        if cls.scratch:
            shutil.rmtree(cls.scratch, ignore_errors=True)


def trace_lines(folder, name=TRACE):
    """The trace's event lines, of every process that wrote to it."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as file:
        return [line.split("]  ", 1)[1] for line in file.read().splitlines() if "]  " in line]


class FeaturePairs(e2e.LauncherTest):
    def prepare(self, features):
        """The row's application folder, start folders and log; installed by cmake --install when the row
        has the install, which must pass."""
        app = e2e.new_app(self, folders=("app", "start"))
        root = os.path.dirname(app.dir)
        self.log = os.path.join(root, "log")
        self.elsewhere = os.path.join(root, "elsewhere")
        os.mkdir(self.elsewhere)
        ends = "9,0" if "restart" in features else "0"
        if "single instance" in features:
            ends = ",".join("wait:" + end for end in ends.split(","))
        arguments = "-Dprobe.log=%s -Dprobe.ends=%s" % (self.log, ends)
        if "splash" in features:
            arguments += " -splash:splash.png -Dprobe.splash=1"
        lines = ["Vm=jre/lib\\\\", "Class-Path=lib/probe.jar:lib/zem.jar", "Main-Class=probe.Features",
                 "Arguments=" + arguments]
        for feature in features:
            lines += FEATURES[feature]
        ini = e2e.config(*lines)
        if "install" not in features:
            Vendor.fill(app.dir)
            e2e.write_file(os.path.join(app.dir, "launcher.ini"), ini)
            return app
        os.remove(app.exe)
        installed = os.path.join(root, "installed")
        done = Vendor.install(ini, installed)
        self.assertEqual(0, done.returncode, done.stdout[-2000:] + done.stderr[-3000:])
        return app._replace(dir=installed, exe=os.path.join(installed, "myapp"))

    def args(self, features):
        return [] if "cache" in features else ARGS

    def env(self, features, extra=None):
        env = {"TRACE_LAUNCHER": TRACE, "DISPLAY": DISPLAY if "splash" in features else None}
        env.update(extra or {})
        return env

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as file:
            return [line.split("\t") for line in file.read().splitlines()]

    def wait_for_calls(self, count):
        deadline = time.monotonic() + e2e.TIMEOUT_SECONDS
        while len(self.calls()) < count:
            self.assertLess(time.monotonic(), deadline, self.calls())
            time.sleep(0.02)

    def go(self, run):
        e2e.write_file("%s.go%d" % (self.log, run), b"")

    def dry_run(self, app, features):
        """A dry run: status 0 and its line, and nothing of the application: no run, no hand-over, no splash, no
        cache."""
        calls = self.calls()
        done = e2e.launch(app, self.args(features), env=self.env(features, {"LAUNCHER_DRY_RUN": "1",
                                                                            "TRACE_LAUNCHER": "trace-dry.txt"}))
        self.assertEqual((0, DRY_RUN_LINE, b""), (done.returncode, done.stderr, done.stdout))
        self.assertEqual(calls, self.calls())
        self.assertFalse(os.path.exists(os.path.join(app.dir, "cache")))
        self.assertFalse([line for line in trace_lines(app.start, "trace-dry.txt") if line.startswith("splash screen")])

    def start_and_end(self, app, features):
        """The application started (with ARGS unless the row has the cache), handed LATER while it runs (and
        AGAIN once it runs again), restarted once, then ended; for one instance the row's dry run comes while it
        runs. Checks the launch's status, each run's start folder, working directory and splash, and each
        hand-over."""
        process = subprocess.Popen([app.exe, *self.args(features)], cwd=app.start,
                                   env=e2e.environment(self.env(features)), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        single, restart = "single instance" in features, "restart" in features
        working = app.start if "working directory" in features else app.dir
        main = ["main", app.start, working, "splash" if "splash" in features else "-", *self.args(features)]
        expected = [main]
        if single:
            self.wait_for_calls(1)
            if "dry run" in features:
                self.dry_run(app, features)
            later = e2e.launch(app._replace(start=self.elsewhere), LATER, env=self.env(features))
            self.assertEqual((0, b"", b""), (later.returncode, later.stdout, later.stderr))
            expected.append(["handover", self.elsewhere, *LATER])
            self.go(1)
            if restart:
                # The run started again holds the name: a later start is handed to it, not to a third run.
                self.wait_for_calls(3)
                again = e2e.launch(app._replace(start=self.elsewhere), AGAIN, env=self.env(features))
                self.assertEqual((0, b"", b""), (again.returncode, again.stdout, again.stderr))
                expected += [main, ["handover", self.elsewhere, *AGAIN]]
                self.go(2)
        elif restart:
            expected.append(main)
        out, err = process.communicate(timeout=e2e.TIMEOUT_SECONDS)
        self.assertEqual((0, b""), (process.returncode, err), err.decode(errors="replace")[-3000:])
        self.assertEqual(expected, self.calls())

    def cache_used(self, app, features):
        """The start made a cache in the background; the next start uses it."""
        cache_e2e.wait_for_makers(trace_lines(app.start))
        folder = cache_e2e.own_folder(app.dir, "cache")
        cache_e2e.settle(folder)
        self.assertEqual(1, len(cache_e2e.finished(folder)), (cache_e2e.cache_files(folder), trace_lines(app.start)))
        for run in range(1, 10):
            self.go(run)
        done = e2e.launch(app, env=self.env(features, {"TRACE_LAUNCHER": "trace-next.txt"}))
        self.assertEqual((0, b""), (done.returncode, done.stderr), done.stderr.decode(errors="replace")[-3000:])
        next_start = trace_lines(app.start, "trace-next.txt")
        self.assertTrue(any(line.startswith("startup cache: using " + folder) for line in next_start),
                        [line for line in next_start if "cache" in line])

    def test_each_pair_of_features_keeps_both_promises(self):
        for pair in PAIRS:
            with self.subTest(" and ".join(pair)):
                app = self.prepare(pair)
                if "dry run" in pair and "single instance" not in pair:
                    self.dry_run(app, pair)
                self.start_and_end(app, pair)
                if "cache" in pair:
                    self.cache_used(app, pair)


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK, SOURCE, BUILD = (os.path.realpath(path) for path in sys.argv[1:6])
    del sys.argv[1:6]
    e2e.run_tests(built, sys.argv[1:])
