#!/usr/bin/env python3
"""The Windows launcher's start-up cache (Startup-Cache=) under Wine, against the stand-in jvm.dll: the
folder it makes, the options it hands the VM, the maker that dumps an archive from the class list in
the background and names it, a finished cache it uses and a damaged one it removes. The stand-in
writes a made-up class list when asked (STANDIN_JVM_ARCHIVE=1) and a made-up archive for -Xshare:dump;
what a real VM does with the options is the native end-to-end tests'.

    wine_startup_cache.py --launcher EXE --runbox EXE --standin-dir DIR [--bench-dir DIR] [unittest options]

The Wine bench, application folders and launches are those of wine_bench.py beside this file.
"""
import os
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_bench as bench  # noqa: E402
from wine_bench import setUpModule, tearDownModule  # noqa: E402,F401  (the bench's Wine, for this module)

MASK = 0xffffffffffffffff


def mixed(value):
    value = ((value ^ (value >> 33)) * 0xff51afd7ed558ccd) & MASK
    value = ((value ^ (value >> 33)) * 0xc4ceb9fe1a85ec53) & MASK
    return value ^ (value >> 33)


def content_hash(data):
    """The hash of a cache file's bytes that its name holds (the launcher's unit tests pin its values)."""
    lanes = [0x9e3779b97f4a7c15, 0xc2b2ae3d27d4eb4f, 0x165667b19e3779f9, 0x27d4eb2f165667c5]
    padded = data + bytes(-len(data) % 32)
    for block in range(0, len(padded), 32):
        for lane in range(4):
            word = int.from_bytes(padded[block + 8 * lane:block + 8 * lane + 8], "little")
            lanes[lane] = ((lanes[lane] ^ word) * 0x9fb21c651e98df25) & MASK
    value = mixed(len(data))
    for lane in lanes:
        value = mixed(value ^ lane)
    return value & 0xffffffff


def ini(cache_line):
    return ["Vm=jre\\\\", "Class-Path=lib\\app.jar", "Arguments=-Xmx64m", "Main-Class=com.example.Main", cache_line]


class StartupCache(bench.LauncherTest):
    def cache_app(self, cache_line="Startup-Cache=cache\\sub", release=b'JAVA_VERSION="17.0.2"\r\n'):
        """An application whose runtime's release file holds `release`."""
        folder = self.app(ini=ini(cache_line))
        if release is not None:
            with open(folder.path("release"), "wb") as f:
                f.write(release)
        return folder

    def making(self, folder, cache_folder, folder_pattern=None):
        """Starts the application with no cache made: the launcher names a temporary file in `cache_folder`
        (or a folder that `folder_pattern` matches) for the VM's class list, and removes it when the VM
        listed nothing. Returns the key."""
        result, events = self.traced(folder)
        self.assert_no_dialog(result, 0)
        option = self.options(result)[1]
        pattern = r"-XX:DumpLoadedClassList=%s\\app-([0-9a-f]{16})-\d+\.tmp" % (
            folder_pattern or re.escape(bench.winpath(cache_folder)))
        match = re.fullmatch(pattern, option)
        self.assertTrue(match, (option, self.options(result)))
        self.assert_event(r"startup cache: the VM recorded nothing in .+\.tmp; no cache is made", events)
        if cache_folder:
            self.assertEqual([], os.listdir(cache_folder))
        return match.group(1)

    def test_the_folder_is_made_and_the_temporary_file_goes_when_the_vm_writes_none(self):
        folder = self.cache_app()
        self.making(folder, folder.path("cache", "sub", "startup-cache"))

    def test_auto_is_under_local_app_data(self):
        """Wine sets LOCALAPPDATA from its prefix, whatever the caller's environment says."""
        folder = self.cache_app("Startup-Cache=auto")
        self.making(folder, None, r"C:\\users\\[^\\]+\\AppData\\Local\\app\\startup-cache")

    def test_a_finished_cache_is_used_and_a_damaged_one_removed(self):
        folder = self.cache_app()
        cache = folder.path("cache", "sub", "startup-cache")
        key = self.making(folder, cache)
        data = bytes(range(256)) * 40
        name = "app-%s-%d-%08x.jsa" % (key, len(data), content_hash(data))
        cases = [("whole", data, True), ("cut short", data[:5000], False),
                 ("header overwritten", b"\xff" * 16 + data[16:], False),
                 ("a byte changed past the header", data[:6000] + b"\xff" + data[6001:], False)]
        for label, content, used in cases:
            with self.subTest(label):
                with open(os.path.join(cache, name), "wb") as f:
                    f.write(content)
                result, events = self.traced(folder)
                self.assert_no_dialog(result, 0)
                option = self.options(result)[1]
                if used:
                    self.assertEqual("-XX:SharedArchiveFile=" + bench.winpath(os.path.join(cache, name)), option)
                else:
                    self.assertTrue(option.startswith("-XX:DumpLoadedClassList="), option)
                    self.assert_event(re.escape("startup cache: " + bench.winpath(os.path.join(cache, name))) + " .+: not used",
                                      events)
                    self.assertEqual([], os.listdir(cache))

    def settled(self, cache, seconds=90):
        """The names in `cache` once no maker works there any more: no record or temporary file left."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            names = sorted(os.listdir(cache))
            if not any(name.endswith((".record", ".tmp")) for name in names):
                return names
            time.sleep(0.2)
        self.fail("a maker still works in %s: %s" % (cache, os.listdir(cache)))

    def skip_on_32_bits(self):
        # The bench runs 32-bit Wine under qemu-user, where a 32-bit process cannot start another.
        if self.arch != "x86_64":
            self.skipTest("a 32-bit process under this bench's qemu-user cannot start a process; the win64 exe runs these")

    def test_the_maker_dumps_the_class_list_in_the_background_and_the_next_start_uses_it(self):
        """The VM lists the classes as it ends, after main returned (DestroyJavaVM) or in System.exit (before
        the exit hook); the launcher then starts the maker, which has the VM of a start of its own dump the
        archive, names it and leaves nothing else but the key's lock."""
        self.skip_on_32_bits()
        data = bytes(range(256)) * 40
        for label, env, status in [("main returns", {}, 0), ("System.exit(0)", {"STANDIN_JVM_EXIT": "0"}, 0),
                                   ("System.exit(3)", {"STANDIN_JVM_EXIT": "3"}, 3)]:
            with self.subTest(label):
                folder = self.cache_app()
                cache = folder.path("cache", "sub", "startup-cache")
                result, events = self.traced(folder, env=dict(env, STANDIN_JVM_ARCHIVE="1"))
                self.assert_no_dialog(result, status)
                self.assertTrue(self.options(result)[1].startswith("-XX:DumpLoadedClassList="), self.options(result))
                if status != 0:
                    # An end with a status of failure hands no list on.
                    self.assert_event(r"startup cache: the start ended with exit status 3; no cache is made from .+\.tmp", events)
                    self.assertEqual([], os.listdir(cache))
                    continue
                self.assert_event(r"startup cache: the VM recorded .+\.record; process \d+ makes the cache from it in the "
                                  r"background", events)
                names = self.settled(cache)
                finished = [name for name in names if name.endswith(".jsa")]
                self.assertEqual(1, len(finished), names)
                match = re.fullmatch(r"app-([0-9a-f]{16})-(\d+)-([0-9a-f]{8})\.jsa", finished[0])
                self.assertTrue(match, names)
                # Beside it the count: the classes it holds in its name, the starts that mapped it in its size.
                counts = [name for name in names if re.fullmatch(r"app-%s-[1-9]\d*\.count" % match.group(1), name)]
                self.assertEqual(1, len(counts), names)
                self.assertEqual(sorted(finished + counts + ["app-%s-0.lock" % match.group(1)]), names)
                self.assertEqual((len(data), content_hash(data)),
                                 (int(match.group(2)), int(match.group(3), 16)))
                result, _ = self.traced(folder, env=env)
                self.assert_no_dialog(result, status)
                self.assertEqual("-XX:SharedArchiveFile=" + bench.winpath(os.path.join(cache, finished[0])),
                                 self.options(result)[1])
                # The mark of the start that mapped it goes with its VM, at either end.
                self.assertEqual(names, sorted(os.listdir(cache)))

    def test_a_maker_whose_vm_fails_leaves_no_file_and_shows_nothing(self):
        """The maker shows no message, whatever its VM does; a failed one leaves only the key's lock."""
        self.skip_on_32_bits()
        folder = self.cache_app()
        cache = folder.path("cache", "sub", "startup-cache")
        start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        result, _ = self.traced(folder, start=start, env={"STANDIN_JVM_ARCHIVE": "1", "STANDIN_JVM_DUMP_STATUS": "1"})
        self.assert_no_dialog(result, 0)
        names = self.settled(cache)
        self.assertEqual(1, len(names), names)
        self.assertTrue(names[0].endswith("-0.lock"), names)
        with open(os.path.join(start, "trace.txt"), "rb") as f:
            trace = f.read().decode("utf-8")
        self.assertIn("startup cache: the VM that writes the cache ended with exit status 1; nothing is made", trace)

    def test_no_cache_options(self):
        cases = [("a runtime before JDK 13", "Startup-Cache=cache", b'JAVA_VERSION="11.0.2"\r\n',
                  r"startup cache: .+\\release names feature version 11: no cache before JDK 13"),
                 ("no release file", "Startup-Cache=cache", None, r"startup cache: the runtime's .+\\release .+; no cache"),
                 ("off", "Startup-Cache=off", b'JAVA_VERSION="17"\r\n', r"line 5: Startup-Cache=off: no start-up cache")]
        for label, line, release, event in cases:
            with self.subTest(label):
                folder = self.cache_app(line, release)
                result, events = self.traced(folder)
                self.assert_no_dialog(result, 0)
                self.assertFalse(any(option.startswith("-XX:") for option in self.options(result)), self.options(result))
                self.assert_event(event, events)
                self.assertFalse(os.path.exists(folder.path("cache")))
                self.assertFalse(os.path.exists(folder.path("%NO_SUCH_VARIABLE_X%")))

    def test_a_folder_everyone_may_write_gives_no_cache(self):
        """A folder the launcher did not make, open to everyone (a Unix mode of 0777 reads so under Wine)."""
        folder = self.cache_app()
        own = folder.path("cache", "sub", "startup-cache")
        os.makedirs(own)
        os.chmod(own, 0o777)
        result, events = self.traced(folder)
        self.assert_no_dialog(result, 0)
        self.assertFalse(any(option.startswith("-XX:") for option in self.options(result)), self.options(result))
        self.assert_event(r"startup cache: the folder .+ lets another user or group change it .*; no cache", events)

    def test_a_folder_above_from_which_everyone_may_remove_gives_no_cache(self):
        """Whoever may remove what the folder above holds may move the launcher's own away and put another
        in its place."""
        folder = self.cache_app()
        above = folder.path("cache", "sub")
        os.makedirs(above)
        os.chmod(above, 0o777)
        result, events = self.traced(folder)
        self.assert_no_dialog(result, 0)
        self.assertFalse(any(option.startswith("-XX:") for option in self.options(result)), self.options(result))
        self.assert_event(r"startup cache: the folder .+ lies in .+\\sub, which lets another user or group change it .*; no cache",
                          events)

    def test_a_folder_whose_name_holds_the_separator_goes_by_its_short_name(self):
        """The VM reads -XX:SharedArchiveFile as a list at ";"."""
        folder = self.cache_app("Startup-Cache=my;cache")
        result, events = self.traced(folder)
        self.assert_no_dialog(result, 0)
        option = self.options(result)[1]
        self.assertTrue(option.startswith("-XX:DumpLoadedClassList="), self.options(result))
        self.assertNotIn(";", option)
        self.assertTrue(os.path.isdir(folder.path("my;cache", "startup-cache")))

    def test_only_the_names_the_launcher_writes_are_removed(self):
        folder = self.cache_app()
        own = folder.path("cache", "sub", "startup-cache")
        key = self.making(folder, own)
        foreign = ["app-1765708800000000-crash.log", "app-%s-notes.txt" % key, "app-%s-4711.tmp.bak" % key]
        left = ["app-%s-4294967295.tmp" % key, "app-0123456789abcdef-5-00000000.jsa"]
        for name in foreign + left:
            with open(os.path.join(own, name), "wb") as f:
                f.write(b"x")
        result, _ = self.traced(folder)
        self.assert_no_dialog(result, 0)
        self.assertEqual(sorted(foreign), sorted(os.listdir(own)))


if __name__ == "__main__":
    bench.main()
