#!/usr/bin/env python3
"""The Windows launcher's splash screen under Wine, against the stand-in jvm.dll and the stand-in
splashscreen.dll (standin_splash.cpp), which log into one file: which library is loaded when, and what
the splash library is handed.

    wine_splash.py --launcher EXE --runbox EXE --standin-dir DIR [--bench-dir DIR] [unittest options]

The Wine bench, application folders and launches are those of wine_bench.py beside this file.
"""
import os
import shutil
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_bench as bench  # noqa: E402
from wine_bench import setUpModule, tearDownModule  # noqa: E402,F401  (the bench's Wine, for this module)

IMAGE = b"\x89PNG\r\n\x1a\nthe image"
SCALED = b"\x89PNG\r\n\x1a\nthe image at 2x"
SPLASH_CALLS = ("splash-load", "SplashInit", "SplashGetScaledImgNameMaxPstfixLen", "SplashGetScaledImageName",
                "SplashSetScaleFactor", "SplashLoadMemory", "SplashLoadFile", "SplashSetFileJarName", "SplashClose")
UTF8_MARK = b"\xef\xbb\xbf"


def ini(arguments):
    lines = ["Vm=jre\\\\", "Class-Path=lib\\app.jar", "Arguments=" + arguments, "Main-Class=com.example.Main"]
    return UTF8_MARK + "".join(line + "\r\n" for line in lines).encode("utf-8")


def asked(name, length=None, scaled=None, scale="1.00"):
    """The library's two scale calls for the image `name` (ANSI text)."""
    length = len(name) + 8 if length is None else length
    return [("SplashGetScaledImgNameMaxPstfixLen", name),
            ("SplashGetScaledImageName", "(null)", name, str(length), scaled or "none", scale)]


class Splash(bench.LauncherTest):
    WESTERN = {"LANG": "C.UTF-8"}

    def splash_app(self, arguments, files=None, library="splashscreen", parent=None, folder_name=None):
        folder = self.app(ini=ini(arguments), parent=parent, folder_name=folder_name)
        if library:
            shutil.copy(bench.standin(self.arch, library), folder.path("jre", "splashscreen.dll"))
        for name, data in (files or {}).items():
            os.makedirs(os.path.dirname(folder.path(name)), exist_ok=True)
            with open(folder.path(name), "wb") as f:
                f.write(data)
        return folder

    def splash_calls(self, result):
        """The splash library's calls, with the load's path left out and text fields as ANSI text."""
        calls = []
        for record in result.records:
            if record.name in SPLASH_CALLS:
                fields = [] if record.name == "splash-load" else list(record[1:])
                # The image's bytes stay bytes; the rest is text.
                texts = fields[:1] if record.name == "SplashLoadMemory" else fields
                fields = [field.decode(bench.ANSI) for field in texts] + fields[len(texts):]
                calls.append((record.name, *fields))
        return calls

    def launched(self, folder, env=None):
        result = self.launch(folder, env=dict(self.WESTERN, **(env or {})))
        self.assert_no_dialog(result, 0)
        self.assertEqual(self.options(result)[1:],
                         ["-Xmx64m", "-Djava.class.path=lib\\app.jar", "-Dsun.java.command=com.example.Main",
                          self.app_path(folder)])
        self.assertEqual(len(self.calls(result, "main-args")), 1, result.describe())
        return result

    def test_the_image_is_handed_over_after_the_vm_library_and_before_the_vm(self):
        odd = "\u0141\u00f3d\u017a \u8868"
        cases = [
            # name, Arguments=, files, library, parent folder, environment, calls after SplashInit
            ("an image beside the executable", "-splash:splash.png -Xmx64m", {"splash.png": IMAGE}, "splashscreen",
             None, {}, asked("splash.png") + [("SplashLoadMemory", str(len(IMAGE)), IMAGE),
                                                ("SplashSetFileJarName", "splash.png", "(null)")]),
            ("the last option, quoted with a blank", '-splash:a.png "-splash:images\\my splash.png" -Xmx64m',
             {"images/my splash.png": IMAGE}, "splashscreen", None, {},
             asked("images\\my splash.png") + [("SplashLoadMemory", str(len(IMAGE)), IMAGE),
                                                 ("SplashSetFileJarName", "images\\my splash.png", "(null)")]),
            ("an application folder outside the ANSI code page", "-splash:splash.png -Xmx64m",
             {"splash.png": IMAGE}, "splashscreen", odd, {},
             asked("splash.png") + [("SplashLoadMemory", str(len(IMAGE)), IMAGE),
                                    ("SplashSetFileJarName", "splash.png", "(null)")]),
            ("the scaled image where the library answers with a scale", "-splash:splash.png -Xmx64m",
             {"splash.png": IMAGE, "splash@2x.png": SCALED}, "splashscreen", None, {"STANDIN_SPLASH_SCALE": "2"},
             asked("splash.png", scaled="splash@2x.png", scale="2.00") +
             [("SplashSetScaleFactor", "2.00"), ("SplashLoadMemory", str(len(SCALED)), SCALED),
              ("SplashSetFileJarName", "splash.png", "(null)")]),
            ("a scale but no scaled image", "-splash:splash.png -Xmx64m", {"splash.png": IMAGE}, "splashscreen",
             None, {"STANDIN_SPLASH_SCALE": "2"},
             asked("splash.png") + [("SplashLoadMemory", str(len(IMAGE)), IMAGE),
                                    ("SplashSetFileJarName", "splash.png", "(null)")]),
            ("a JDK 8 library, without the scale functions", "-splash:splash.png -Xmx64m", {"splash.png": IMAGE},
             "splashscreen8", None, {"STANDIN_SPLASH_SCALE": "2"},
             [("SplashLoadMemory", str(len(IMAGE)), IMAGE), ("SplashSetFileJarName", "splash.png", "(null)")]),
        ]
        for name, arguments, files, library, parent, env, calls in cases:
            with self.subTest(name):
                folder = self.splash_app(arguments, files, library, self.folder(parent) if parent else None)
                result = self.launched(folder, env)
                self.assertEqual([("splash-load",), ("SplashInit",)] + calls, self.splash_calls(result))
                loads = [record.text(0) for record in result.records if record.name in ("load", "splash-load")]
                self.assertEqual([bench.winpath(folder.path("jre", "client", "jvm.dll")),
                                  bench.winpath(folder.path("jre", "splashscreen.dll"))], loads)
                names = [record.name for record in result.records]
                self.assertLess(names.index("SplashSetFileJarName"), names.index("JNI_CreateJavaVM"))

    def test_an_image_named_outside_the_ansi_code_page_is_read_by_its_wide_name(self):
        """Its bytes reach the library all the same; the library and the application see the name the
        VM options would carry: its short (8.3) name, which Wine keeps."""
        name = "\u0141\u00f3d\u017a.png"
        folder = self.splash_app("-splash:%s -Xmx64m" % name, {name: IMAGE})
        calls = self.splash_calls(self.launched(folder))
        short = calls[2][1] if len(calls) > 2 else ""
        self.assertRegex(short, r"^(?=.{1,8}\.)[A-Z0-9_]+~[A-Z0-9_]+\.PNG$")
        self.assertEqual([("splash-load",), ("SplashInit",)] + asked(short) +
                         [("SplashLoadMemory", str(len(IMAGE)), IMAGE), ("SplashSetFileJarName", short, "(null)")],
                         calls)

    def test_without_a_splash_the_launch_goes_on_as_without_the_option(self):
        cases = [
            # name, Arguments=, files, library, calls of the splash library
            ("no option", "-Xmx64m", {"splash.png": IMAGE}, "splashscreen", []),
            ("no splash library", "-splash:splash.png -Xmx64m", {"splash.png": IMAGE}, None, []),
            ("headless", "-splash:splash.png -Xmx64m -Djava.awt.headless=true", {"splash.png": IMAGE},
             "splashscreen", []),
            ("a missing image", "-splash:missing.png -Xmx64m", {}, "splashscreen",
             [("splash-load",), ("SplashInit",)] + asked("missing.png") + [("SplashClose",)]),
        ]
        for name, arguments, files, library, calls in cases:
            with self.subTest(name):
                folder = self.splash_app(arguments, files, library)
                result = self.launch(folder, env=self.WESTERN)
                self.assert_no_dialog(result, 0)
                expected = ["-Xmx64m", "-Djava.class.path=lib\\app.jar", "-Dsun.java.command=com.example.Main",
                            self.app_path(folder)]
                if "headless" in arguments:
                    expected.insert(1, "-Djava.awt.headless=true")
                self.assertEqual(self.options(result)[1:], expected)
                self.assertEqual(calls, self.splash_calls(result))
                self.assertEqual(len(self.calls(result, "main-args")), 1, result.describe())

    def test_only_a_regular_file_within_the_bound_is_read(self):
        """A file larger than 16 MiB, a FIFO that never sends or a device: the library is closed with no
        image, and the launch goes on at once, where reading would hang or fill the memory."""
        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(16 * 1024 * 1024 + 1)
        cases = [
            # name, the image, how it is made in the application folder
            ("a file one byte past the bound", "large.png", sparse),
            ("a FIFO that no one writes to", "fifo.png", os.mkfifo),
            ("the NUL device", "NUL", None),
        ]
        for name, image, make in cases:
            with self.subTest(name):
                folder = self.splash_app("-splash:%s -Xmx64m" % image)
                if make:
                    make(folder.path(image))
                result = self.launched(folder)
                self.assertEqual([("splash-load",), ("SplashInit",)] + asked(image) + [("SplashClose",)],
                                 self.splash_calls(result))

    def test_a_named_pipe_that_never_sends_is_not_read(self):
        """A pipe another program holds open without a word: the library is closed with no image, and the
        launch goes on at once, where a read would wait for ever."""
        pipe = "\\\\.\\pipe\\splash-%d" % os.getpid()
        ready = os.path.join(self.folder("pipe"), "ready")
        fixture = os.path.join(bench.CONFIG["fixture_dir"], "x86_64", "fixture_app.exe")
        server = {}
        thread = threading.Thread(target=lambda: server.update(result=bench.WINE.run(
            fixture, ["pipe", pipe, bench.winpath(ready)], output=ready + ".output", timeout=90)))
        thread.start()
        try:
            for _ in range(600):
                if os.path.exists(ready) or not thread.is_alive():
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.exists(ready), "the pipe was not made")
            folder = self.splash_app('"-splash:%s" -Xmx64m' % pipe)
            result = self.launched(folder)
            self.assertEqual([("splash-load",), ("SplashInit",)] + asked(pipe) + [("SplashClose",)],
                             self.splash_calls(result))
        finally:
            thread.join()
        self.assertEqual(0, server["result"].exit_code, server["result"].describe())

    def test_the_library_gets_its_imports_from_the_jvm_directory(self):
        """A splash library that imports a DLL of the JVM directory (the JDK's imports the JRE's C runtime)
        gets it from there: also where Path cannot hold the directory, and where a DLL of that name lies
        beside the executable, which the system's search takes first."""
        cases = [
            # name, the application folder's name, the decoys beside the executable
            ("a JVM directory whose name holds the path separator", "My;App", []),
            ("a decoy beside the executable", None, ["decoy/missing_runtime"]),
        ]
        for name, folder_name, decoys in cases:
            with self.subTest(name):
                parent = self.folder("imports-%d" % len(decoys))
                folder = self.splash_app("-splash:splash.png -Xmx64m", {"splash.png": IMAGE}, "splashscreen_import",
                                         parent=parent, folder_name=folder_name)
                shutil.copy(bench.standin(self.arch, "missing_runtime"), folder.path("jre"))
                for decoy in decoys:
                    shutil.copy(bench.standin(self.arch, decoy), folder.dir)
                result = self.launched(folder)
                self.assertEqual([("splash-load",), ("SplashInit",)] + asked("splash.png") +
                                 [("SplashLoadMemory", str(len(IMAGE)), IMAGE),
                                  ("SplashSetFileJarName", "splash.png", "(null)")], self.splash_calls(result))

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path


if __name__ == "__main__":
    bench.main()
