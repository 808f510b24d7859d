#!/usr/bin/env python3
"""The start-up cache (Startup-Cache=) against the real VMs: the JDK the suite runs on (17, a dynamic
class data archive) and, where this machine has it, a Temurin 25 JDK (the ahead-of-time cache).

    startup_cache_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The fixture application is in jars (the VMs archive application classes only from jars), started with
a cache folder of the case's own. The Temurin 25 cases are skipped, with a line saying so, when
/usr/lib/jvm/temurin-25-jdk-amd64 (or $STARTUP_CACHE_JDK25) is absent.
"""
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402

JDK25 = os.environ.get("STARTUP_CACHE_JDK25", "/usr/lib/jvm/temurin-25-jdk-amd64")
TRACE = "trace.txt"
CLASS_LOG = "classes.txt"


def make_jar(path, source_set):
    subprocess.run([os.path.join(e2e.JDK, "bin", "jar"), "--create", "--file", path,
                    "-C", os.path.join(e2e.CLASSES, source_set), "."], check=True)


def runtimes():
    """(name, JDK home) of each runtime to try; a missing Temurin 25 is named with None."""
    found = [("JDK 17", e2e.JDK)]
    found.append(("Temurin 25", JDK25 if os.path.isfile(os.path.join(JDK25, "release")) else None))
    return found


def cache_files(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def cache_events(events):
    """The trace's start-up cache lines and the VM options, for a failure's message."""
    return [e for e in events if e.startswith(("startup cache", "VM option", "line "))]


def finished(folder):
    return [name for name in cache_files(folder) if name.endswith((".jsa", ".aot"))]


class StartupCacheTest(e2e.LauncherTest):
    def app(self, jdk, cache_line="Startup-Cache=cache", arguments=None, more_lines=()):
        """An application folder whose launcher starts probe.Report from lib/probe.jar and lib/zem.jar in
        `jdk`'s VM, each start logging where its classes came from."""
        app = e2e.new_app(self)
        os.mkdir(os.path.join(app.dir, "lib"))
        make_jar(os.path.join(app.dir, "lib", "probe.jar"), "probe")
        make_jar(os.path.join(app.dir, "lib", "zem.jar"), "zem-set")
        if arguments is None:
            arguments = "-Xlog:class+load:file=" + os.path.join(app.start, CLASS_LOG)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"), e2e.config(
            e2e.vm_line(os.path.join(jdk, "lib")), "Class-Path=lib/probe.jar:lib/zem.jar",
            "Main-Class=probe.Report", "Arguments=" + arguments, cache_line, *more_lines))
        return app

    def start(self, app, env=None):
        """Starts the application with the trace on; returns the trace's events."""
        trace = os.path.join(app.start, TRACE)
        if os.path.exists(trace):
            os.remove(trace)
        process = e2e.launch(app, env=dict(env or {}, TRACE_LAUNCHER=trace))
        self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace")[-3000:])
        self.assertIn(b"PROBE ", process.stdout)
        with open(trace, encoding="utf-8") as file:
            return [line.split("]  ", 1)[1] for line in file.read().splitlines()[1:]]

    def main_class_source(self, app, main_class="probe.Report"):
        with open(os.path.join(app.start, CLASS_LOG), encoding="utf-8") as file:
            for line in file:
                if " %s source: " % main_class in line:
                    return line.split(" source: ", 1)[1].strip()
        self.fail("the class log names no probe.Report")

    def each_runtime(self):
        """The JDK homes to try; a missing one is skipped with a line that says so."""
        homes = []
        for name, jdk in runtimes():
            if jdk is None:
                print("\n%s: skipped on %s, which is not on this machine (%s)" % (self.id(), name, JDK25), file=sys.stderr)
            else:
                homes.append(jdk)
        return homes

    def assert_cache_used(self, app):
        self.assertTrue(self.main_class_source(app).startswith("shared objects file"), self.main_class_source(app))


class MakeAndUse(StartupCacheTest):
    def test_the_first_start_makes_the_cache_and_the_second_loads_the_main_class_from_it(self):
        for jdk in self.each_runtime():
            app = self.app(jdk)
            folder = os.path.join(app.dir, "cache")
            self.start(app)
            self.assertEqual(1, len(finished(folder)), cache_files(folder))
            self.assertEqual(finished(folder), cache_files(folder))
            events = self.start(app)
            self.assertIn("startup cache: using " + os.path.join(folder, finished(folder)[0]), events)
            self.assert_cache_used(app)

    def test_an_application_that_calls_system_exit_leaves_its_cache_too(self):
        """The VM writes the cache in System.exit, before the exit hook, where the launcher renames it."""
        for jdk in self.each_runtime():
            app = self.app(jdk)
            ini = os.path.join(app.dir, "launcher.ini")
            with open(ini, "rb") as file:
                text = file.read()
            e2e.write_file(ini, text.replace(b"Main-Class=probe.Report", b"Main-Class=probe.Exits"))
            folder = os.path.join(app.dir, "cache")
            for _ in range(2):
                process = e2e.launch(app)
                self.assertEqual(42, process.returncode, process.stderr.decode(errors="replace")[-2000:])
                self.assertEqual(1, len(finished(folder)), cache_files(folder))
                self.assertEqual(finished(folder), cache_files(folder))
            self.assertTrue(self.main_class_source(app, "probe.Exits").startswith("shared objects file"))

    def test_a_changed_jar_makes_a_new_cache_in_place_of_the_old(self):
        for jdk in self.each_runtime():
            self.assert_a_changed_jar_makes_a_new_cache(self.app(jdk))

    def test_a_changed_jar_makes_a_new_cache_in_another_working_directory_too(self):
        """The relative class path is the executable's folder's, whatever folder the VM runs in."""
        self.assert_a_changed_jar_makes_a_new_cache(self.app(e2e.JDK, more_lines=["Working-Directory=%STARTDIR%"]))

    def assert_a_changed_jar_makes_a_new_cache(self, app):
        with self.subTest(app=app.dir):
            folder = os.path.join(app.dir, "cache")
            self.start(app)
            old = finished(folder)
            jar = os.path.join(app.dir, "lib", "zem.jar")
            make_jar(jar, "zem-set")
            stamp = os.stat(jar)
            os.utime(jar, ns=(stamp.st_atime_ns, stamp.st_mtime_ns + 10**9))
            events = self.start(app)
            self.assertTrue(any(e.startswith("startup cache: none fits yet") for e in events), cache_events(events))
            new = finished(folder)
            self.assertEqual(1, len(new), cache_files(folder))
            self.assertNotEqual(old, new)
            self.start(app)
            self.assert_cache_used(app)

    def test_the_users_cache_folder_for_auto(self):
        app = self.app(e2e.JDK, "Startup-Cache=auto")
        home = os.path.join(app.start, "home")
        cases = [("XDG_CACHE_HOME", {"XDG_CACHE_HOME": os.path.join(home, "xdg"), "HOME": home},
                  os.path.join(home, "xdg", "launcher", "startup-cache")),
                 ("HOME", {"XDG_CACHE_HOME": None, "HOME": home}, os.path.join(home, ".cache", "launcher", "startup-cache")),
                 ("a relative XDG_CACHE_HOME", {"XDG_CACHE_HOME": "xdg", "HOME": home + "2"},
                  os.path.join(home + "2", ".cache", "launcher", "startup-cache"))]
        for name, env, folder in cases:
            with self.subTest(name):
                self.start(app, env)
                self.assertEqual(1, len(finished(folder)), cache_files(folder))
                self.start(app, env)
                self.assert_cache_used(app)


class NeverAReasonNotToStart(StartupCacheTest):
    def damaged(self, jdk, damage):
        """Makes a cache, damages it with `damage`, and starts twice: the first start still ends with
        status 0 and makes a new cache, which the second uses."""
        app = self.app(jdk)
        folder = os.path.join(app.dir, "cache")
        self.start(app)
        path = os.path.join(folder, finished(folder)[0])
        os.chmod(path, 0o644)
        damage(path)
        events = self.start(app)
        self.assertTrue(any(e.startswith("startup cache: " + path) for e in events), cache_events(events))
        self.assertEqual(1, len(finished(folder)), cache_files(folder))
        self.start(app)
        self.assert_cache_used(app)

    def test_a_truncated_cache(self):
        def truncate(path):
            os.truncate(path, os.path.getsize(path) // 2)
        for jdk in self.each_runtime():
            self.damaged(jdk, truncate)

    def test_a_cache_overwritten_at_its_start(self):
        def overwrite(path):
            with open(path, "r+b") as file:
                file.write(b"\xff" * 64)
        for jdk in self.each_runtime():
            self.damaged(jdk, overwrite)

    def test_a_folder_that_cannot_be_made_or_written(self):
        for jdk in self.each_runtime():
            app = self.app(jdk, "Startup-Cache=blocker/cache")
            e2e.write_file(os.path.join(app.dir, "blocker"), b"a file where the folder's parent would be")
            events = self.start(app)
            self.assertTrue(any("cannot be made" in e for e in events), cache_events(events))
            self.assertFalse(any(e.startswith("VM option") and "-XX:" in e for e in events), cache_events(events))

    def test_the_vendors_or_the_users_own_class_data_option_stands(self):
        cases = [("Arguments=", "-Xshare:auto", {}, "-Xshare:auto"),
                 ("Arguments= with an ahead-of-time option", "-Xmx64m -XX:AOTMode=off", {}, "-XX:AOTMode=off"),
                 ("JAVA_TOOL_OPTIONS", "-Xmx64m", {"JAVA_TOOL_OPTIONS": "-Xshare:auto"}, "-Xshare:auto")]
        for jdk in self.each_runtime():
            for name, arguments, env, option in cases:
                with self.subTest(name, jdk=jdk):
                    if "AOT" in option and jdk == e2e.JDK:
                        continue
                    app = self.app(jdk, arguments=arguments)
                    events = self.start(app, env)
                    self.assertIn("startup cache: the option %s decides about class data already; the launcher adds none"
                                  % option, events)
                    self.assertEqual([], cache_files(os.path.join(app.dir, "cache")))

    def test_two_first_starts_at_once_leave_one_usable_cache(self):
        for jdk in self.each_runtime():
            app = self.app(jdk, arguments="")
            folder = os.path.join(app.dir, "cache")
            results = []

            def run():
                results.append(e2e.launch(app))
            threads = [threading.Thread(target=run) for _ in range(3)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual([0, 0, 0], [p.returncode for p in results], [p.stderr[-2000:] for p in results])
            self.assertEqual(1, len(finished(folder)), cache_files(folder))
            self.assertEqual(finished(folder), cache_files(folder))
            events = self.start(app)
            self.assertIn("startup cache: using " + os.path.join(folder, finished(folder)[0]), events)


class Runtimes(StartupCacheTest):
    def test_below_jdk_13_no_cache(self):
        """A runtime whose release file names JDK 11 (the real VM library behind it): no options."""
        app = self.app(e2e.JDK)
        runtime = os.path.join(app.dir, "runtime")
        os.makedirs(os.path.join(runtime, "lib"))
        os.symlink(os.path.join(e2e.JDK, "lib", "server"), os.path.join(runtime, "lib", "server"))
        e2e.write_file(os.path.join(runtime, "release"), b'JAVA_VERSION="11.0.2"\n')
        ini = os.path.join(app.dir, "launcher.ini")
        with open(ini, "rb") as file:
            text = file.read()
        e2e.write_file(ini, text.replace(e2e.jdk_vm_line().encode(), e2e.vm_line(os.path.join(runtime, "lib")).encode()))
        events = self.start(app)
        self.assertIn("startup cache: %s names feature version 11: no cache before JDK 13" % os.path.join(runtime, "release"),
                      events)
        self.assertEqual([], cache_files(os.path.join(app.dir, "cache")))


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
