#!/usr/bin/env python3
"""The start-up cache (Startup-Cache=) against the real VMs: the JDK the suite runs on (17) and, where this
machine has it, a Temurin 25 JDK (whose archive links its classes ahead of time too). A start lists the
classes its VM loads; a maker of the launcher's own dumps the archive in the background.

    startup_cache_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The fixture application is in jars (the VMs archive application classes only from jars), started with
a cache folder of the case's own. The Temurin 25 cases are skipped, with a line saying so, when
/usr/lib/jvm/temurin-25-jdk-amd64 (or $STARTUP_CACHE_JDK25) is absent.
"""
import fcntl
import os
import pwd
import re
import signal
import shutil
import subprocess
import sys
import threading
import uuid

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


def left_by_maker(folder):
    """What a maker leaves in `folder`: the finished cache, the lock on which a second maker of the
    key would find that one busy, and the count of the classes the cache holds."""
    key = key_of(folder)
    count = [name for name in cache_files(folder) if re.fullmatch(r"launcher-%s-[1-9]\d*\.count" % key, name)]
    return sorted(finished(folder) + ["launcher-%s-0.lock" % key] + (count or ["launcher-%s-<classes>.count" % key]))


def cache_events(events):
    """The trace's start-up cache lines and the VM options, for a failure's message."""
    return [e for e in events if e.startswith(("startup cache", "VM option", "line "))]


def own_folder(*named):
    """The launcher's own folder inside the folder that Startup-Cache= names."""
    return os.path.join(*named, "startup-cache")


def process_ended(pid):
    """Whether process `pid` has ended: gone, or a zombie that no one has reaped yet."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def wait_for_makers(events, seconds=180):
    """Waits until every maker that the start's trace names has ended: each start is then followed by
    what it made in the background, as a user's next start a while later finds it."""
    for line in events:
        found = re.search(r"process (\d+) makes the cache from it in the background", line)
        if not found:
            continue
        wait_until_ended(int(found.group(1)), seconds, "the maker %d still runs after %d s")


def wait_until_ended(pid, seconds, failure):
    """Waits until process `pid` has ended; after `seconds`, fails with `failure` % (pid, seconds)."""
    for _ in range(seconds * 20):
        if process_ended(pid):
            return
        threading.Event().wait(0.05)
    raise AssertionError(failure % (pid, seconds))


def settle(folder, seconds=180):
    """Waits until no maker works in `folder`: no record or temporary file of a process that runs."""
    for _ in range(seconds * 20):
        working = [name for name in cache_files(folder)
                   if re.fullmatch(r"launcher-[0-9a-f]{16}-(\d+)\.(record|tmp)", name)
                   and not process_ended(int(re.fullmatch(r"launcher-[0-9a-f]{16}-(\d+)\..*", name).group(1)))]
        if not working:
            return
        threading.Event().wait(0.05)
    raise AssertionError("makers still work in %s after %d s: %s" % (folder, seconds, cache_files(folder)))


def finished(folder):
    return [name for name in cache_files(folder) if name.endswith((".jsa", ".aot"))]


class StartupCacheTest(e2e.LauncherTest):
    def app(self, jdk, cache_line="Startup-Cache=cache", arguments=None, more_lines=(), main_class="probe.Report",
            class_path="lib/probe.jar:lib/zem.jar"):
        """An application folder whose launcher starts `main_class` from lib/probe.jar and lib/zem.jar in
        `jdk`'s VM, each start logging where its classes came from."""
        app = e2e.new_app(self)
        os.mkdir(os.path.join(app.dir, "lib"))
        make_jar(os.path.join(app.dir, "lib", "probe.jar"), "probe")
        make_jar(os.path.join(app.dir, "lib", "zem.jar"), "zem-set")
        if arguments is None:
            arguments = "-Xlog:class+load:file=" + os.path.join(app.start, CLASS_LOG)
        self.write_ini(app, jdk, main_class, arguments, cache_line, more_lines, class_path)
        return app

    def write_ini(self, app, jdk, main_class, arguments, cache_line="Startup-Cache=cache", more_lines=(),
                  class_path="lib/probe.jar:lib/zem.jar"):
        e2e.write_file(os.path.join(app.dir, "launcher.ini"), e2e.config(
            e2e.vm_line(os.path.join(jdk, "lib")), "Class-Path=" + class_path,
            "Main-Class=" + main_class, "Arguments=" + arguments, cache_line, *more_lines))

    def start(self, app, env=None, args=(), status=0, command=None, wait=True):
        """Starts the application with the trace on; returns the trace's events, once the maker that the
        start started (if any) has ended, unless `wait` is false. `status` None takes any."""
        trace = os.path.join(app.start, TRACE)
        if os.path.exists(trace):
            os.remove(trace)
        process = e2e.launch(app, args, env=dict(env or {}, TRACE_LAUNCHER=trace), command=command)
        self.last_status = process.returncode
        if status is not None:
            self.assertEqual(status, process.returncode, process.stderr.decode(errors="replace")[-3000:])
        if status == 0:
            self.assertIn(b"PROBE ", process.stdout)
        with open(trace, encoding="utf-8", errors="replace") as file:
            lines = file.read().splitlines()[1:]
        # The start's own lines: the maker it started writes into the same trace.
        own = lines[0].split("]  ", 1)[0].rsplit("[", 1)[1] if lines else ""
        events = [line.split("]  ", 1)[1] for line in lines if "]  " in line and line.split("]  ", 1)[0].endswith("[" + own)]
        if wait:
            wait_for_makers(events)
        return events

    def assert_no_cache_option(self, events):
        self.assertFalse(any(e.startswith("VM option") and "-XX:" in e for e in events), cache_events(events))

    def assert_traced(self, text, events):
        self.assertTrue(any(text in e for e in events), (text, cache_events(events)))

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
            folder = own_folder(app.dir, "cache")
            self.start(app)
            self.assertEqual(1, len(finished(folder)), cache_files(folder))
            self.assertEqual(left_by_maker(folder), cache_files(folder))
            events = self.start(app)
            self.assertIn("startup cache: using " + os.path.join(folder, finished(folder)[0]), events)
            self.assert_cache_used(app)

    def test_a_class_path_wildcard_gets_a_cache_too(self):
        """The maker reads the class path as the start did: the key is made of the jars the wildcard names."""
        app = self.app(e2e.JDK, class_path="lib/*")
        folder = own_folder(app.dir, "cache")
        self.start(app)
        self.assertEqual(1, len(finished(folder)), cache_files(folder))

    def test_only_a_start_that_ended_as_the_application_meant_it_to_hands_its_list_on(self):
        """A start that failed once its VM existed handed its class list on, and every later start mapped
        the thin cache made of it: the key holds no main class, so mending the .ini kept it. Each row
        starts the same folder again; the last one makes the cache, from the exit hook of System.exit."""
        dropped = "startup cache: the start did not end as the application meant it to"
        rows = [("main threw", "probe.Throws", "", 1, "startup cache: the start ended with exit status 1; no cache is made"),
                ("no such main class", "probe.NoSuchClass", "", 1, dropped),
                ("System.exit with another status", "probe.Exits", "", 42, "the start ended with exit status 42"),
                ("System.exit(0)", "probe.Exits", "-Dprobe.status=0 ", 0, "makes the cache from it in the background")]
        for jdk in self.each_runtime():
            app = self.app(jdk)
            folder = own_folder(app.dir, "cache")
            for label, main_class, arguments, status, traced in rows:
                with self.subTest(label, jdk=jdk):
                    self.write_ini(app, jdk, main_class, arguments + "-Xlog:class+load:file=" + os.path.join(app.start, CLASS_LOG))
                    trace = os.path.join(app.start, TRACE)
                    if os.path.exists(trace):
                        os.remove(trace)
                    process = e2e.launch(app, env={"TRACE_LAUNCHER": trace})
                    self.assertEqual(status, process.returncode, process.stderr.decode(errors="replace")[-2000:])
                    settle(folder)
                    self.assertEqual(left_by_maker(folder) if status == 0 else [], cache_files(folder))
                    self.assertIn(traced, read_trace(app))
            process = e2e.launch(app)
            self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace")[-2000:])
            self.assertTrue(self.main_class_source(app, "probe.Exits").startswith("shared objects file"))
        with self.subTest("System.exit with the status of Restart-Exit-Code=, an end the application means"):
            app = self.app(e2e.JDK, main_class="probe.Exits", more_lines=["Restart-Exit-Code=42"])
            folder = own_folder(app.dir, "cache")
            # Started again until the bound on restarts ends it with that status.
            process = e2e.launch(app)
            self.assertEqual(42, process.returncode, process.stderr.decode(errors="replace")[-2000:])
            settle(folder)
            self.assertEqual(1, len(finished(folder)), cache_files(folder))

    def test_a_value_of_the_makers_variable_that_the_launcher_never_writes_leaves_a_start_a_start(self):
        """Only what the launcher writes into LAUNCHER_STARTUP_CACHE makes a process work for the cache:
        with a user's own value the application runs, and its first start still makes the cache."""
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        for value in ("1", "make-%016x-04711" % 0x0123456789abcdef, "make-%016X-4711" % 0x0123456789abcdef):
            with self.subTest(value):
                self.start(app, {"LAUNCHER_STARTUP_CACHE": value})
        self.assertEqual(1, len(finished(folder)), cache_files(folder))

    def test_a_changed_jar_makes_a_new_cache_in_place_of_the_old(self):
        for jdk in self.each_runtime():
            self.assert_a_changed_jar_makes_a_new_cache(self.app(jdk))

    def test_a_changed_jar_makes_a_new_cache_in_another_working_directory_too(self):
        """The relative class path is the executable's folder's, whatever folder the VM runs in."""
        self.assert_a_changed_jar_makes_a_new_cache(self.app(e2e.JDK, more_lines=["Working-Directory=%STARTDIR%"]))

    def assert_a_changed_jar_makes_a_new_cache(self, app):
        with self.subTest(app=app.dir):
            folder = own_folder(app.dir, "cache")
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
        folder = own_folder(app.dir, "cache")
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
            self.assert_traced("cannot be made", events)
            self.assert_no_cache_option(events)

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
                    self.assertEqual([], cache_files(own_folder(app.dir, "cache")))

    def test_two_first_starts_at_once_leave_one_usable_cache(self):
        for jdk in self.each_runtime():
            app = self.app(jdk, arguments="")
            folder = own_folder(app.dir, "cache")
            results = []

            def run():
                results.append(e2e.launch(app))
            threads = [threading.Thread(target=run) for _ in range(3)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual([0, 0, 0], [p.returncode for p in results], [p.stderr[-2000:] for p in results])
            settle(folder)
            # One maker made it; the lock on which the others found that one stays for the key.
            self.assertEqual(1, len(finished(folder)), cache_files(folder))
            self.assertEqual(left_by_maker(folder), cache_files(folder))
            events = self.start(app)
            self.assertIn("startup cache: using " + os.path.join(folder, finished(folder)[0]), events)


def dead_process():
    """The number of a process that has ended."""
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


def key_of(folder):
    """The key in the name of the one finished cache in `folder`."""
    return re.fullmatch(r"launcher-([0-9a-f]{16})-\d+-[0-9a-f]{8}\.(jsa|aot)", finished(folder)[0]).group(1)


class OtherUser:
    """A user of the machine's own, with a home folder of its own, removed again after the case."""

    def __init__(self, test):
        if os.geteuid() != 0:
            test.skipTest("needs root to make a second user")
        self.name = "lc" + uuid.uuid4().hex[:10]
        subprocess.run(["useradd", "--create-home", "--shell", "/bin/false", self.name], check=True)
        test.addCleanup(subprocess.run, ["userdel", "--remove", self.name], capture_output=True)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid, self.home = entry.pw_uid, entry.pw_gid, entry.pw_dir

    def own(self, path):
        os.chown(path, self.uid, self.gid)


class OnlyItsOwn(StartupCacheTest):
    """The launcher removes only the files it wrote, and maps only files of a folder no one else may write."""

    FOREIGN = ["launcher-1765708800000000-crash.log", "launcher-0123456789abcdef-notes.txt",
               "launcher-20261214104000ab-plugin.jar", "launcher-0123456789abcdef-4711.tmp.bak"]

    def test_the_clean_up_removes_only_the_names_the_launcher_writes(self):
        app = self.app(e2e.JDK, "Startup-Cache=lib")
        lib = os.path.join(app.dir, "lib")
        folder = own_folder(lib)
        os.makedirs(folder, mode=0o700)
        dead, live = dead_process(), os.getpid()
        left = ["launcher-0123456789abcdef-%d.tmp" % dead, "launcher-0123456789abcdef-%d.tmp.config" % dead,
                "launcher-0123456789abcdef-%d.starting" % dead, "launcher-0123456789abcdef-5-00000000.jsa"]
        running = ["launcher-0123456789abcdef-%d.tmp" % live, "launcher-0123456789abcdef-%d.starting" % live]
        for name in self.FOREIGN + left + running:
            e2e.write_file(os.path.join(folder, name), b"x")
        for name in self.FOREIGN:
            e2e.write_file(os.path.join(lib, name), b"x")
        self.start(app)
        self.assertEqual(sorted(self.FOREIGN + running + left_by_maker(folder)), cache_files(folder))
        self.assertTrue(all(os.path.exists(os.path.join(lib, name)) for name in self.FOREIGN))
        # A jar changed: the making start removes the old cache, and nothing else.
        jar = os.path.join(lib, "zem.jar")
        os.utime(jar, ns=(os.stat(jar).st_atime_ns, os.stat(jar).st_mtime_ns + 10**9))
        old = finished(folder)
        self.start(app)
        self.assertNotEqual(old, finished(folder))
        self.assertEqual(sorted(self.FOREIGN + running + left_by_maker(folder)), cache_files(folder))
        self.assertTrue(all(os.path.exists(os.path.join(lib, name)) for name in self.FOREIGN))

    def test_a_start_removes_at_most_16_files(self):
        """However many old caches and leftovers there are, one start removes 16 of them; the next ones the rest."""
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        os.makedirs(folder, mode=0o700)
        dead = dead_process()
        old = ["launcher-0123456789abcdef-%d-00000000.jsa" % size for size in range(1, 21)]
        old += ["launcher-0123456789abcdef-%d.%s" % (dead, ending) for ending in ("tmp", "tmp.config", "starting")]
        for name in old:
            e2e.write_file(os.path.join(folder, name), b"x")
        events = self.start(app, wait=False)
        self.assertEqual(16, len([e for e in events if e.startswith("startup cache: removed ")]), cache_events(events))
        # The maker removes the rest, in the background, as it names its cache.
        settle(folder)
        self.assertEqual([], sorted(set(old) & set(cache_files(folder))))

    def test_a_folder_another_user_may_write_or_own_gives_no_cache(self):
        other = OtherUser(self)

        def own_folder_of(app):
            folder = own_folder(app.dir, "cache")
            os.makedirs(folder, mode=0o700)
            return folder

        def link(app):
            os.makedirs(os.path.join(app.dir, "elsewhere"), mode=0o700)
            os.makedirs(os.path.join(app.dir, "cache"))
            os.symlink(os.path.join(app.dir, "elsewhere"), own_folder(app.dir, "cache"))
        cases = [("the folder is another user's", lambda app: other.own(own_folder_of(app)), "belongs to another user"),
                 ("others may write the folder", lambda app: os.chmod(own_folder_of(app), 0o777), "may be written by others"),
                 ("the group may write the folder", lambda app: os.chmod(own_folder_of(app), 0o770), "may be written by others"),
                 ("others may write the folder above", lambda app: os.chmod(os.path.dirname(own_folder_of(app)), 0o777),
                  "which others may write"),
                 ("the group may write the folder above", lambda app: os.chmod(os.path.dirname(own_folder_of(app)), 0o770),
                  "which others may write"),
                 ("the folder above is another user's", lambda app: other.own(os.path.dirname(own_folder_of(app))),
                  "which belongs to another user"),
                 ("the folder is a link", link, "is a link or no folder")]
        for label, prepare, failure in cases:
            with self.subTest(label):
                app = self.app(e2e.JDK)
                prepare(app)
                events = self.start(app)
                self.assert_traced(failure, events)
                self.assert_no_cache_option(events)
                self.assertEqual([], os.listdir(os.path.join(app.dir, "elsewhere")) if label == "the folder is a link" else [])
        with self.subTest("auto with another user's HOME still set"):
            app = self.app(e2e.JDK, "Startup-Cache=auto")
            events = self.start(app, {"HOME": other.home, "XDG_CACHE_HOME": None})
            self.assert_traced("lies in %s, which belongs to another user" % other.home, events)
            self.assert_no_cache_option(events)
            self.assertFalse(os.path.exists(os.path.join(other.home, ".cache")))

    def test_a_cache_file_another_user_owns_or_may_write_is_not_mapped(self):
        other = OtherUser(self)
        for label, damage in [("another user's", other.own), ("others may write it", lambda path: os.chmod(path, 0o666)),
                              ("its group may write it", lambda path: os.chmod(path, 0o660))]:
            with self.subTest(label):
                app = self.app(e2e.JDK)
                folder = own_folder(app.dir, "cache")
                self.start(app)
                path = os.path.join(folder, finished(folder)[0])
                damage(path)
                # Left over by names, but not this user's own file: another's, and a link to a file elsewhere.
                dead = dead_process()
                others = [os.path.join(folder, "launcher-0123456789abcdef-%d.tmp" % dead),
                          os.path.join(folder, "launcher-0123456789abcdef-%d.starting" % dead)]
                e2e.write_file(others[0], b"x")
                other.own(others[0])
                e2e.write_file(os.path.join(app.dir, "precious"), b"x")
                os.symlink(os.path.join(app.dir, "precious"), others[1])
                events = self.start(app)
                self.assertTrue(any(e.startswith("startup cache: " + path) and e.endswith(": not used") for e in events),
                                cache_events(events))
                self.assertFalse(any(e.startswith("VM option") and "SharedArchiveFile" in e for e in events), cache_events(events))
                self.start(app)
                self.assert_cache_used(app)
                self.assertTrue(all(os.path.lexists(path) for path in others), cache_files(folder))
                self.assertTrue(os.path.exists(os.path.join(app.dir, "precious")))

    def test_another_user_starting_the_application_leaves_this_users_cache_alone(self):
        """Run as a second user: the folder the first user's start made is not theirs, so their start goes
        without a cache and changes nothing in it."""
        other = OtherUser(self)
        app = self.app(e2e.JDK, arguments="")
        folder = own_folder(app.dir, "cache")
        self.start(app)
        made = cache_files(folder)
        for path in (os.path.dirname(app.dir), app.dir):
            os.chmod(path, 0o755)
        os.chmod(app.start, 0o777)
        trace = os.path.join(app.start, TRACE)
        if os.path.exists(trace):
            os.remove(trace)
        process = e2e.launch(app, env={"HOME": other.home, "TRACE_LAUNCHER": trace}, user=other.uid, group=other.gid,
                             extra_groups=[])
        self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace")[-2000:])
        with open(trace, encoding="utf-8") as file:
            events = file.read()
        self.assertIn("the folder %s cannot be opened: Permission denied; no cache" % folder, events)
        self.assertEqual(made, cache_files(folder))


class AtMostOneFailedStart(StartupCacheTest):
    def test_a_start_that_died_before_its_vm_ended_takes_the_cache_with_it(self):
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        dead = dead_process()
        e2e.write_file(os.path.join(folder, "launcher-%s-%d.starting" % (key_of(folder), dead)), b"")
        events = self.start(app)
        self.assertIn("startup cache: a start (process %d) ended before its VM did, with this cache: not used" % dead,
                      events)
        self.assertTrue(any(e.startswith("startup cache: none fits yet") for e in events), cache_events(events))
        self.assertEqual(1, len(finished(folder)), cache_files(folder))
        self.assertEqual(left_by_maker(folder), cache_files(folder))
        self.start(app)
        self.assert_cache_used(app)

    def test_damage_past_the_header_is_found_before_the_vm_maps_the_cache(self):
        """2 KiB overwritten at offset 60,000, which the VMs' own header checks cannot see: mapped, it
        sent JDK 17's VM into an endless loop now and then, and Temurin 25's into a crash. The launcher
        finds the change by the hash of the whole file: that start goes without the cache, and the next
        ones map a fresh one."""
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk)
                folder = own_folder(app.dir, "cache")
                self.start(app)
                path = os.path.join(folder, finished(folder)[0])
                os.chmod(path, 0o600)
                with open(path, "r+b") as file:
                    file.seek(60000)
                    file.write(b"\x5a" * 2048)
                events = self.start(app)
                self.assertIn("startup cache: %s has bytes that changed since it was made: not used" % path, events)
                self.assertIn("startup cache: removed " + path, events)
                self.assertFalse(any("-XX:SharedArchiveFile=" in e for e in events), cache_events(events))
                self.assertFalse(self.main_class_source(app).startswith("shared objects file"), self.main_class_source(app))
                settle(folder)
                self.assertEqual(left_by_maker(folder), cache_files(folder))
                self.start(app)
                self.assert_cache_used(app)

    def test_the_cache_reaches_the_disk_before_its_name(self):
        """A power cut after the rename must not leave a finished name on less than the VM wrote: the
        launcher writes the file through (fsync) before it renames it."""
        app = self.app(e2e.JDK)
        log = os.path.join(app.start, "strace.txt")
        process = e2e.launch(app, command="strace", args=["-f", "-e", "trace=fsync,rename,renameat,renameat2", "-o", log, app.exe])
        self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace")[-2000:])
        with open(log, encoding="utf-8") as file:
            calls = [line.split(None, 1)[1] for line in file if re.match(r"\S+\s+(fsync|rename\w*)\(", line)]
        renames = [i for i, call in enumerate(calls) if re.match(r'rename\(".+\.tmp", ".+\.jsa"\) = 0', call)]
        self.assertEqual(1, len(renames), calls)
        self.assertTrue(any(call.startswith("fsync(") and call.endswith("= 0\n") for call in calls[:renames[0]]), calls)

    def test_a_umask_that_opens_files_to_the_group(self):
        """With umask 002 the VM may write a file the group may write (Temurin 25 does); the launcher
        closes it before it names it, so that the next start trusts it."""
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk)
                folder = own_folder(app.dir, "cache")
                process = e2e.launch(app, preexec_fn=lambda: os.umask(0o002))
                self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace")[-2000:])
                settle(folder)
                self.assertEqual(1, len(finished(folder)), cache_files(folder))
                self.assertEqual(0, os.stat(os.path.join(folder, finished(folder)[0])).st_mode & 0o022)
                events = self.start(app)
                self.assertIn("startup cache: using " + os.path.join(folder, finished(folder)[0]), events)

    def test_the_temporary_file_goes_when_the_vm_cannot_be_created(self):
        app = self.app(e2e.JDK, arguments="-XX:+NoSuchOptionOfAnyVm")
        folder = own_folder(app.dir, "cache")
        events = self.start(app, status=1)
        self.assert_traced("none fits yet; the VM lists the classes it loads in", events)
        self.assertEqual([], cache_files(folder))


def read_trace(app):
    with open(os.path.join(app.start, TRACE), encoding="utf-8", errors="replace") as file:
        return file.read()


class TheMaker(StartupCacheTest):
    """What the maker does in the background never reaches the user, and whatever becomes of it, the
    starts go on as without a cache."""

    def test_the_making_start_prints_only_the_applications_text(self):
        """The dumping VM prints pages on standard output; the maker has no stream of the start's, so
        the start's pipes end with it and hold the application's lines alone. Nor does it write into
        the application's files: it overwrote the gc log of the start that had just ended."""
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk, arguments="-Xlog:gc*:file=logs/gc.log:pid -XX:ErrorFile=logs/hs_err.log")
                logs = os.path.join(app.dir, "logs")
                os.mkdir(logs)
                folder = own_folder(app.dir, "cache")
                process = subprocess.Popen([app.exe], cwd=app.start, env=e2e.environment(None),
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                stdout, stderr = process.communicate(timeout=e2e.TIMEOUT_SECONDS)
                self.assertEqual(0, process.returncode, stderr.decode(errors="replace")[-2000:])
                self.assertEqual(b"", stderr)
                lines = stdout.decode(errors="replace").splitlines()
                self.assertTrue(lines and all(line.startswith("PROBE ") for line in lines), lines[:20])
                settle(folder)
                self.assertEqual(1, len(finished(folder)), cache_files(folder))
                self.assertEqual(["gc.log"], sorted(os.listdir(logs)))
                with open(os.path.join(logs, "gc.log"), encoding="utf-8", errors="replace") as file:
                    writers = {line.split("]", 1)[0] for line in file}
                self.assertEqual({"[%d" % process.pid}, writers)

    def test_a_maker_whose_vm_refuses_an_option_leaves_nothing_and_every_start_goes_on(self):
        """-XX:SharedArchiveConfigFile is read only while the VM dumps: a start takes it, the dumping VM
        ends with status 1 on a file it cannot read."""
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk, arguments="-XX:SharedArchiveConfigFile=no-such-file")
                folder = own_folder(app.dir, "cache")
                # What the dumping VM says of the file reaches no stream of the start's.
                process = e2e.launch(app)
                self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace")[-2000:])
                settle(folder)
                self.assertNotIn(b"Unable to get hashtable dump file size", process.stdout + process.stderr)
                for _ in range(2):
                    self.start(app)
                    self.assertIn("startup cache: the VM that writes the cache ended with exit status 1; nothing is made",
                                  read_trace(app))
                    self.assertEqual([n for n in cache_files(folder) if n.endswith(".lock")], cache_files(folder))

    def test_a_full_volume_gets_no_list_and_no_maker(self):
        """A volume of 64 MiB: less than the 256 MiB that a cache may take with its list and temporary file."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small volume needs root")
        app = self.app(e2e.JDK)
        volume = os.path.join(app.dir, "cache")
        os.mkdir(volume)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", volume], capture_output=True).returncode != 0:
            self.skipTest("this machine mounts no tmpfs")
        self.addCleanup(subprocess.run, ["umount", volume], capture_output=True)
        events = self.start(app)
        self.assert_traced("MiB free, less than 256: no cache is made", events)
        self.assert_no_cache_option(events)
        self.assertEqual([], cache_files(own_folder(volume)))

    def test_a_maker_finds_the_keys_lock_held_and_makes_nothing(self):
        """Two makers of one key would each remove the other's cache as an old one."""
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        key = key_of(folder)
        os.remove(os.path.join(folder, finished(folder)[0]))
        with open(os.path.join(folder, "launcher-%s-0.lock" % key), "r+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.start(app)
            self.assertIn("startup cache: another maker makes this cache; nothing is made", read_trace(app))
            self.assertEqual(["launcher-%s-0.lock" % key], cache_files(folder))

    def test_a_maker_whose_vm_has_written_for_longer_than_its_bound_is_taken_for_stuck(self):
        """A dump that never ended kept every start from making a cache; here the test process stands
        for such a maker, its temporary file an hour old."""
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        key = key_of(folder)
        os.remove(os.path.join(folder, finished(folder)[0]))
        for ending in ["record", "tmp"]:
            e2e.write_file(os.path.join(folder, "launcher-%s-%d.%s" % (key, os.getpid(), ending)), b"x")
        hour_ago = os.stat(folder).st_mtime - 3600
        os.utime(os.path.join(folder, "launcher-%s-%d.tmp" % (key, os.getpid())), (hour_ago, hour_ago))
        events = self.start(app)
        self.assertIn("startup cache: process %d has made the cache for longer than 600 s: taken for stuck" % os.getpid(), events)
        self.assertEqual(1, len(finished(folder)), cache_files(folder))

    def test_a_maker_that_finds_the_cache_made_makes_none_again(self):
        """First starts that overlap each hand a list on: each maker in turn dumped the cache again, and
        each removed the one before as old. Here a maker is handed a list as a start hands it, once the
        cache is there."""
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        key, made = key_of(folder), finished(folder)
        inode = os.stat(os.path.join(folder, made[0])).st_ino
        listed = os.path.join(folder, "launcher-%s-%d.tmp" % (key, os.getpid()))
        e2e.write_file(listed, b"java/lang/Object\n")
        trace = os.path.join(app.start, TRACE)
        os.remove(trace)
        maker = subprocess.Popen([app.exe], cwd=app.start, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=e2e.environment({"TRACE_LAUNCHER": trace, "LAUNCHER_STARTUP_CACHE": "make-%s-%d" % (key, os.getpid())}))
        os.rename(listed, os.path.join(folder, "launcher-%s-%d.record" % (key, maker.pid)))
        self.assertEqual(0, maker.wait(timeout=e2e.TIMEOUT_SECONDS), read_trace(app)[-3000:])
        self.assertIn("startup cache: a cache of this key that fits is there already; nothing is made", read_trace(app))
        self.assertEqual(left_by_maker(folder), cache_files(folder))
        self.assertEqual(inode, os.stat(os.path.join(folder, made[0])).st_ino)

    def test_a_killed_maker_costs_no_start_and_its_files_go(self):
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk)
                folder = own_folder(app.dir, "cache")
                events = self.start(app, wait=False)
                maker = int(re.search(r"process (\d+) makes the cache", "\n".join(events)).group(1))
                kill_with_its_children(maker)
                events = self.start(app)
                self.assertTrue(any(e.startswith("startup cache: none fits yet; the VM lists") for e in events)
                                or any(e.startswith("startup cache: using") for e in events), cache_events(events))
                self.assertEqual(left_by_maker(folder), cache_files(folder))
                self.start(app)
                self.assert_cache_used(app)
                # The dump that a maker starts just as it is killed finds the record and no maker: it
                # took itself for a start of the user's and ran the application, out of sight, and that
                # one's maker then held the lock when the next start's came.
                record = os.path.join(folder, "launcher-%s-4000000000.record" % key_of(folder))
                e2e.write_file(record, b"java/lang/Object\n")
                events = self.start(app, {"LAUNCHER_STARTUP_CACHE": "dump-%s-4000000000" % key_of(folder)}, status=1)
                self.assertIn("startup cache: the maker, process 4000000000, has ended; nothing is made", events)
                os.remove(record)
                self.assertEqual(left_by_maker(folder), cache_files(folder))


def kill_with_its_children(pid, seconds=180):
    """Kills process `pid` and its children with SIGKILL, and waits until each has ended. It is stopped
    first, so that it starts no child between the look at its children and its end; kill() returns
    before the process stops, and a fork under way still gives it a child, so the look waits until
    it has stopped."""
    try:
        os.kill(pid, signal.SIGSTOP)
    except ProcessLookupError:
        return
    for _ in range(seconds * 1000):
        if process_ended(pid) or process_state(pid) == "T":
            break
        threading.Event().wait(0.001)
    else:
        raise AssertionError("process %d has not stopped %d s after SIGSTOP" % (pid, seconds))
    killed = children_of(pid) + [pid]
    for each in killed:
        try:
            os.kill(each, signal.SIGKILL)
        except ProcessLookupError:
            pass
    # A child killed before it became the launcher again still holds the maker's lock until it ends.
    for each in killed:
        wait_until_ended(each, seconds, "process %d still runs %d s after SIGKILL")


def process_state(pid):
    """The state of process `pid` as /proc gives it ("R", "S", "T" stopped, "Z"...); "" once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % name) as file:
                if name.isdigit() and int(file.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
        except (OSError, ValueError):
            pass
    return found


class WhatTheVmRefuses(StartupCacheTest):
    def test_a_runtime_that_jlink_made_without_an_archive_of_its_own_gets_a_cache_too(self):
        """The archive of the class list holds the runtime's classes too: it needs none of the runtime's."""
        runtime = os.path.join(self.app(e2e.JDK).start, "runtime")
        subprocess.run([os.path.join(e2e.JDK, "bin", "jlink"), "--add-modules", "java.base", "--output", runtime], check=True)
        self.assertFalse(os.path.exists(os.path.join(runtime, "lib", "server", "classes.jsa")))
        app = self.app(runtime)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        self.assertEqual(1, len(finished(folder)), cache_files(folder))
        events = self.start(app)
        self.assertIn("startup cache: using " + os.path.join(folder, finished(folder)[0]), events)
        self.assert_cache_used(app)

    def test_options_the_vm_refuses_while_it_archives(self):
        for jdk in self.each_runtime():
            for option in ["--limit-modules java.base", "--patch-module java.base=patches", "--upgrade-module-path up"]:
                with self.subTest(option, jdk=jdk):
                    app = self.app(jdk, arguments=option)
                    events = self.start(app)
                    self.assert_traced("the VM cannot make a cache with " + option.replace(" ", "="), events)
                    self.assert_no_cache_option(events)

    def test_a_folder_in_the_class_path(self):
        app = self.app(e2e.JDK, more_lines=["Class-Path=:" + os.path.join(e2e.CLASSES, "probe")])
        events = self.start(app)
        self.assert_traced("the folder %s on the class or module path holds classes" % os.path.join(e2e.CLASSES, "probe"), events)
        self.assert_no_cache_option(events)


class TheKey(StartupCacheTest):
    def test_a_property_that_names_the_start_folder_keeps_the_cache(self):
        app = self.app(e2e.JDK, arguments="-Dapp.docs=%STARTDIR% -Xlog:class+load:file=" + CLASS_LOG)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        made = finished(folder)
        other = e2e.App(app.dir, app.exe, os.path.join(os.path.dirname(app.start), "elsewhere"))
        os.mkdir(other.start)
        events = self.start(other)
        self.assertIn("startup cache: using " + os.path.join(folder, made[0]), events)

    def test_a_changed_module_path_jar_makes_a_new_cache(self):
        app = self.app(e2e.JDK, arguments="--module-path mods")
        mods = os.path.join(app.dir, "mods")
        os.mkdir(mods)
        make_jar(os.path.join(mods, "zem.jar"), "zem-set")
        folder = own_folder(app.dir, "cache")
        self.start(app)
        old = finished(folder)
        stamp = os.stat(os.path.join(mods, "zem.jar"))
        os.utime(os.path.join(mods, "zem.jar"), ns=(stamp.st_atime_ns, stamp.st_mtime_ns + 10**9))
        events = self.start(app)
        self.assertTrue(any(e.startswith("startup cache: none fits yet; the VM lists") for e in events), cache_events(events))
        self.assertNotEqual(old, finished(folder))

    def test_a_start_with_program_arguments_makes_none(self):
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        events = self.start(app, args=["--version"])
        self.assertIn("startup cache: none fits yet; a start with program arguments makes none", events)
        self.assertEqual([], cache_files(folder))
        self.start(app)
        self.assertEqual(1, len(finished(folder)), cache_files(folder))
        self.start(app, args=["--version"])
        self.assert_cache_used(app)


class OddPaths(StartupCacheTest):
    def test_a_fifo_named_as_the_cache(self):
        app = self.app(e2e.JDK)
        folder = own_folder(app.dir, "cache")
        self.start(app)
        path = os.path.join(folder, finished(folder)[0])
        os.remove(path)
        os.mkfifo(path, 0o600)
        events = self.start(app)
        self.assertIn("startup cache: %s is not a regular file: not used" % path, events)

    def test_an_unset_variable_or_a_list_separator_in_the_folder(self):
        cases = [("Startup-Cache=%NO_SUCH_VARIABLE_X%/c", "holds %NO_SUCH_VARIABLE_X%, a variable that is not set; no cache"),
                 ("Startup-Cache=a:b", 'holds ":", which the VM takes for a list of files; no cache')]
        for line, failure in cases:
            with self.subTest(line):
                app = self.app(e2e.JDK, line)
                events = self.start(app)
                self.assert_traced(failure, events)
                self.assert_no_cache_option(events)
                self.assertFalse(os.path.exists(os.path.join(app.dir, "%NO_SUCH_VARIABLE_X%")))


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
        self.assertEqual([], cache_files(own_folder(app.dir, "cache")))

class WhatAttacksFound(StartupCacheTest):
    """Faults an attack on the cache found: each case shows one, and fails until it is mended."""

    def test_every_start_ends_with_status_0_whatever_options_the_vendor_or_user_gives(self):
        # (label, Arguments=, environment, runtimes it fails on): each makes the VM refuse to write or
        # map an archive ("Error creating VM") unless the launcher leaves the cache out.
        cases = [("a debugging agent", "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=localhost:0", {}),
                 ("no compressed class pointers", "-XX:-UseCompressedClassPointers", {}),
                 ("an object alignment of 16", "-XX:ObjectAlignmentInBytes=16", {}),
                 ("_JAVA_OPTIONS turns sharing off", "-Xmx64m", {"_JAVA_OPTIONS": "-Xshare:off"}),
                 ("JAVA_TOOL_OPTIONS limits the modules", "-Xmx64m",
                  {"JAVA_TOOL_OPTIONS": "--limit-modules=java.base,java.desktop,java.logging"}),
                 ("JAVA_TOOL_OPTIONS holds a debugging agent", "-Xmx64m",
                  {"JAVA_TOOL_OPTIONS": "-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=localhost:0"})]
        for jdk in self.each_runtime():
            for label, arguments, env in cases:
                with self.subTest(label, jdk=jdk):
                    app = self.app(jdk, arguments=arguments)
                    for _ in range(2):
                        self.start(app, env)
                        # A maker that could only fail would cost every start its record, and make nothing.
                        self.assertNotIn("startup cache: the VM that writes the cache ended with exit status", read_trace(app))
                    left = [n for n in cache_files(own_folder(app.dir, "cache")) if ".tmp" in n]
                    self.assertEqual([], left)

    def test_a_job_variable_left_in_the_users_environment_is_a_start_of_the_users(self):
        # A well-formed LAUNCHER_STARTUP_CACHE made the application end with status 1, showing nothing.
        # (label, the variable, Startup-Cache= line); process 4000000000 runs nowhere.
        cases = [("a maker's, with a cache folder", "make-0123456789abcdef-4000000000", "Startup-Cache=cache"),
                 ("a dump's, with a cache folder", "dump-0123456789abcdef-1", "Startup-Cache=cache"),
                 ("a maker's, with no cache", "make-0123456789abcdef-4000000000", "Startup-Cache=off")]
        for label, job, cache_line in cases:
            with self.subTest(label):
                app = self.app(e2e.JDK, cache_line=cache_line)
                events = self.start(app, {"LAUNCHER_STARTUP_CACHE": job})
                self.assert_traced("LAUNCHER_STARTUP_CACHE=%s names a job of which there is no" % job, events)
        # Such a start shows its messages as any start does: one that fails says why.
        app = self.app(e2e.JDK, main_class="probe.NoSuchClass")
        process = e2e.launch(app, (), env={"LAUNCHER_STARTUP_CACHE": "make-0123456789abcdef-4000000000"})
        self.assertEqual(1, process.returncode)
        self.assertIn(b"probe/NoSuchClass", process.stderr.replace(b".", b"/"))

    def test_a_jar_that_the_manifest_names_in_a_folder_below_is_in_the_key(self):
        # The usual layout (app.jar with "Class-Path: lib/dep.jar"): after dep.jar changes, Temurin 25
        # maps the old cache and runs the old classes; JDK 17 warns at every start and never makes a new one.
        # The program argument after the jar is the vendor's, given at every start: it is no user's
        # argument, which would make no cache.
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = e2e.new_app(self)
                os.mkdir(os.path.join(app.dir, "lib"))
                manifest = os.path.join(app.start, "manifest.txt")
                e2e.write_file(manifest, b"Main-Class: probe.Report\nClass-Path: lib/zem.jar\n")
                subprocess.run([os.path.join(e2e.JDK, "bin", "jar"), "--create", "--file", os.path.join(app.dir, "app.jar"),
                                "--manifest", manifest, "-C", os.path.join(e2e.CLASSES, "probe"), "."], check=True)
                make_jar(os.path.join(app.dir, "lib", "zem.jar"), "zem-set")
                e2e.write_file(os.path.join(app.dir, "launcher.ini"), e2e.config(
                    e2e.vm_line(os.path.join(jdk, "lib")), "Startup-Cache=cache",
                    "Arguments=-Xlog:class+load:file=%s -jar app.jar --fixed" % os.path.join(app.start, CLASS_LOG)))
                self.start(app)
                self.start(app)
                self.assert_cache_used(app)
                os.remove(os.path.join(app.dir, "lib", "zem.jar"))
                make_jar(os.path.join(app.dir, "lib", "zem.jar"), "zem-int-field")
                events = self.start(app)
                self.assertFalse(any(e.startswith("startup cache: using") for e in events), cache_events(events))

    def test_a_link_of_another_users_among_the_folders_above_gives_no_cache(self):
        # Whoever owns the link may point it elsewhere between the check and the VM's open of the file.
        other = OtherUser(self)
        app = self.app(e2e.JDK)
        mine = os.path.join(app.dir, "mine")
        os.mkdir(mine, 0o700)
        link = os.path.join(app.dir, "shared")
        os.symlink(mine, link)
        os.lchown(link, other.uid, other.gid)
        ini = os.path.join(app.dir, "launcher.ini")
        with open(ini, "rb") as file:
            text = file.read()
        e2e.write_file(ini, text.replace(b"Startup-Cache=cache", b"Startup-Cache=" + link.encode()))
        events = self.start(app)
        self.assert_no_cache_option(events)

    def test_a_runtime_without_bin_java_makes_a_cache_or_stops_trying(self):
        # jlink --strip-native-commands (what jpackage does): Temurin 25 cannot start the child VM that
        # assembles the cache, so each start records a configuration for nothing (about 5 times as long).
        if runtimes()[1][1] is None:
            self.skipTest("no Temurin 25")
        runtime = os.path.join(self.app(e2e.JDK).start, "runtime")
        subprocess.run([os.path.join(JDK25, "bin", "jlink"), "--add-modules", "java.base,java.desktop,java.logging",
                        "--strip-native-commands", "--output", runtime], check=True)
        app = self.app(runtime)
        self.start(app)
        events = self.start(app)
        self.assertFalse(any(e.startswith("VM option") and "-XX:AOTCacheOutput" in e for e in events), cache_events(events))

    def test_a_splash_screen_option_still_gives_a_cache(self):
        # -splash: is the launcher's to show, not the VM's: handed to the dumping VM ("Unrecognized
        # option"), it made every start record and start a maker for nothing, and no cache ever came.
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk, arguments="-splash:no-such-image.png -Xlog:class+load:file=%STARTDIR%/" + CLASS_LOG)
                folder = own_folder(app.dir, "cache")
                self.start(app)
                self.assertEqual(1, len(finished(folder)), cache_files(folder))
                self.assertEqual(left_by_maker(folder), cache_files(folder))
                self.start(app)
                self.assert_cache_used(app)

    def test_a_start_that_its_display_ends_keeps_the_cache(self):
        # When the session ends, Xlib ends an application with a window by exit(1), past the VM's exit
        # hook: the start's mark stayed, and the next start threw the good cache away as one that a
        # start had died with.
        for jdk in self.each_runtime():
            with self.subTest(jdk=jdk):
                app = self.app(jdk, main_class="probe.ShowsWindow")
                folder = own_folder(app.dir, "cache")
                for _ in range(2):
                    xvfb, display = e2e.start_xvfb()
                    process = subprocess.Popen([app.exe], cwd=app.start, env=e2e.environment({"DISPLAY": display}),
                                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                    self.assertEqual(b"WINDOW\n", process.stdout.readline())
                    xvfb.terminate()
                    xvfb.wait()
                    process.communicate(timeout=e2e.TIMEOUT_SECONDS)
                    settle(folder)
                self.assertEqual(1, len(finished(folder)), cache_files(folder))
                self.assertEqual(left_by_maker(folder), cache_files(folder))

    def test_an_agent_starts_no_maker_that_cannot_make_the_cache(self):
        # Temurin 25 dumps with -Xshare:dump too, which refuses an agent ("CDS dumping does not support
        # native JVMTI agent", "Must enable AllowArchivingWithJavaAgent"): every start recorded its
        # classes and started a maker for nothing.
        for jdk in self.each_runtime():
            for agent in ["-agentlib:jdwp=transport=dt_socket,server=y,suspend=n,address=localhost:0",
                          "-agentpath:%s=transport=dt_socket,server=y,suspend=n,address=localhost:0"
                          % os.path.join(jdk, "lib", "libjdwp.so")]:
                with self.subTest(agent, jdk=jdk):
                    app = self.app(jdk, arguments=agent)
                    for _ in range(2):
                        self.start(app)
                        self.assertFalse("startup cache: the VM that writes the cache ended with exit status" in read_trace(app),
                                         [line for line in read_trace(app).splitlines() if "startup cache" in line])

    def test_a_fifo_or_a_link_named_as_the_lock_costs_no_start_a_record_for_nothing(self):
        # The maker cannot lock what is not a regular file, and took it for another maker's lock: every
        # start recorded its classes and started a maker for nothing, for good. The launcher removes
        # no file that is not its own, so such a start now records nothing, and says why.
        for kind in ["fifo", "link"]:
            with self.subTest(kind):
                app = self.app(e2e.JDK)
                folder = own_folder(app.dir, "cache")
                self.start(app)
                lock = os.path.join(folder, "launcher-%s-0.lock" % key_of(folder))
                for name in cache_files(folder):
                    os.remove(os.path.join(folder, name))
                if kind == "fifo":
                    os.mkfifo(lock, 0o600)
                else:
                    os.symlink(os.path.join(app.start, "no-such-file"), lock)
                for _ in range(2):
                    events = self.start(app)
                    self.assertFalse(any(e.startswith("VM option") and "-XX:DumpLoadedClassList=" in e for e in events),
                                     cache_events(events))
                    self.assertIn("startup cache: none fits yet; %s is no file a maker can lock; no cache" % lock, events)
                # It is not the launcher's: it stays.
                self.assertTrue(os.path.lexists(lock))


def count_file(folder):
    """The count beside the cache: (the classes of the list it was made from, the starts that mapped it)."""
    counts = [name for name in cache_files(folder) if name.endswith(".count")]
    if len(counts) != 1:
        raise AssertionError("not one count in %s" % cache_files(folder))
    return int(counts[0].rsplit("-", 1)[1][:-len(".count")]), os.path.getsize(os.path.join(folder, counts[0]))


class BetterWithUse(StartupCacheTest):
    def test_a_start_that_maps_the_cache_and_loads_a_tenth_more_has_it_made_again(self):
        """A first start that loaded little (the window shown and closed) made a thin cache. The first two
        starts that map a cache list their classes too, then one in 32, those without program arguments
        of the user's as a first start; one that listed a tenth more classes than the cache holds hands
        its list to a maker as a first start does, and the cache made of it counts as listed. Each row is
        one more start of the same folder: (what it does, its options, the starts counted before it,
        whether it lists, whether the cache is made again, its program arguments)."""
        more = "-Dprobe.use=more -Dprobe.status=0 "
        rows = [("a use that loads more, with program arguments", more, 0, False, False, ("x",)),
                ("a use that loads more and ends with status 3", "-Dprobe.use=more -Dprobe.status=3 ", 0, True, False, ()),
                ("a use that loads more", more, 1, True, True, ()),
                ("that use again, with the cache made of it", more, 2, False, False, ()),
                ("a start counted 32nd", more, 32, True, False, ()),
                ("the 33rd", more, 33, False, False, ())]
        for jdk in self.each_runtime():
            app = self.app(jdk, main_class="probe.Uses")
            # The property's value is no part of the key.
            self.write_ini(app, jdk, "probe.Uses",
                           "-Dprobe.use=less -Dprobe.status=0 -Xlog:class+load:file=" + os.path.join(app.start, CLASS_LOG))
            folder = own_folder(app.dir, "cache")
            self.start(app)
            classes, starts = count_file(folder)
            self.assertEqual(0, starts)
            for label, use, counted, lists, again, args in rows:
                with self.subTest(label, jdk=jdk):
                    if counted != count_file(folder)[1]:
                        # The count survives any number of starts: one byte a start.
                        with open(os.path.join(folder, "launcher-%s-%d.count" % (key_of(folder), classes)), "wb") as file:
                            file.write(b"." * counted)
                    cache = finished(folder)
                    self.write_ini(app, jdk, "probe.Uses", use + "-Xlog:class+load:file=" + os.path.join(app.start, CLASS_LOG))
                    # One that ended with a status of failure hands its list on no more than a first start.
                    events = self.start(app, args=args, status=3 if "status=3" in use else 0)
                    settle(folder)
                    self.assertIn("startup cache: using " + os.path.join(folder, cache[0]), events)
                    self.assert_cache_used(app)
                    self.assertEqual(lists, any("-XX:DumpLoadedClassList" in e for e in events if e.startswith("VM option")),
                                     cache_events(events))
                    if again:
                        self.assertNotEqual(cache, finished(folder))
                        self.assertGreaterEqual(count_file(folder)[0], classes * 1.1)
                        self.assertEqual(2, count_file(folder)[1])
                    else:
                        self.assertEqual(cache, finished(folder))
                        # A start with program arguments is none of those that may list: not counted.
                        self.assertEqual((classes, counted + (not args)), count_file(folder))
                    # Whether it listed or not, no list stays behind.
                    self.assertEqual(left_by_maker(folder), cache_files(folder))
                    classes = count_file(folder)[0]


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
