#!/usr/bin/env python3
"""The splash screen ("-splash:" in Arguments=) of the native launcher against the JDK's real splash
library and VM, on a virtual X display of the test's own (Xvfb).

    splash_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

probe.Splash reports what the application sees of the splash and waits while the test looks at the
screen: the splash window with the image's pixels and what the application drew on it, then its first
window, which closes the splash. Application folders and launches come from launcher_e2e.py.
"""
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402

SCREEN = (640, 480)
RED, LIME, YELLOW, MAGENTA, BLUE = (255, 0, 0), (0, 255, 0), (255, 255, 0), (255, 0, 255), (0, 0, 255)
TRACE = "trace.txt"
DISPLAY = None
xvfb = None


def png(width, height, left, right):
    """A PNG whose left half is `left` and right half `right`."""
    row = b"\0" + bytes(left) * (width // 2) + bytes(right) * (width - width // 2)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


PLAIN = png(160, 100, RED, LIME)
DOUBLE = png(320, 200, YELLOW, MAGENTA)


def setUpModule():
    global DISPLAY, xvfb
    xvfb, DISPLAY = e2e.start_xvfb("%dx%dx24" % SCREEN)


def tearDownModule():
    xvfb.terminate()
    xvfb.wait()


def x_tool(*command):
    return subprocess.run(command, env=dict(os.environ, DISPLAY=DISPLAY), capture_output=True, check=True).stdout


def screen_pixels():
    """The whole screen as rows of RGB tuples."""
    data = x_tool("import", "-window", "root", "-depth", "8", "ppm:-")
    match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    pixels = data[match.end():]
    return lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])


def windows_of_size(width, height):
    """The geometry (x, y) of every window of exactly that size."""
    tree = x_tool("xwininfo", "-root", "-tree").decode(errors="replace")
    return [(int(x), int(y)) for x, y in re.findall(r"\s%dx%d\+(-?\d+)\+(-?\d+)\s" % (width, height), tree)]


def read_until(process, marker, seconds=60):
    """The application's output lines up to and with the first that starts with `marker`."""
    lines, deadline, pending = [], time.monotonic() + seconds, b""
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([process.stdout], [], [], left)[0]:
            raise AssertionError("no %r within %d s; output %r" % (marker, seconds, lines))
        data = os.read(process.stdout.fileno(), 4096)
        if not data:
            raise AssertionError("the application ended before %r; output %r, error %r" %
                                 (marker, lines, process.stderr.read().decode(errors="replace")))
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            lines.append(line.decode())
            if lines[-1].startswith(marker):
                return lines


def trace_events(app):
    with open(os.path.join(app.start, TRACE), encoding="utf-8") as file:
        return [line.split("]  ", 1)[1] for line in file.read().splitlines()[1:]]


class SplashTest(e2e.LauncherTest):
    def new_app(self, arguments, files, folders=("app", "start"), vm_line=None, more_lines=()):
        """An application of probe.Splash with `files` in its folder and `more_lines` in its .ini;
        "{app}" in `arguments` stands for that folder."""
        app = e2e.new_app(self, folders=folders)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"), e2e.config(
            vm_line or e2e.jdk_vm_line(), "Class-Path=" + e2e.class_path("probe"), "Main-Class=probe.Splash",
            "Arguments=" + arguments.replace("{app}", app.dir), *more_lines))
        for name, data in files.items():
            path = os.path.join(app.dir, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            e2e.write_file(path, data)
        return app

    def start(self, app, env):
        env = dict({"DISPLAY": DISPLAY, "LANG": "C.UTF-8", "TRACE_LAUNCHER": TRACE}, **env)
        go = [os.path.join(app.start, name) for name in ("go-window", "go-end")]
        process = subprocess.Popen([app.exe, *go], cwd=app.start, env=e2e.environment(env),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.stdout.close)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        return process, go

    def finish(self, process):
        out, err = process.communicate(timeout=e2e.TIMEOUT_SECONDS)
        self.assertEqual((0, b""), (process.returncode, err), err.decode(errors="replace"))
        return out.decode().splitlines()

    def test_the_image_is_on_screen_before_the_vm_and_the_first_window_closes_it(self):
        cases = [
            # name, Arguments=, files, application folder, more .ini lines, environment, shown (image, size),
            # URL's end
            ("an image beside the executable", "-splash:splash.png", {"splash.png": PLAIN}, "app", [], {},
             ((RED, LIME), (160, 100)), "/app/splash.png"),
            # Found beside the executable though the VM runs in the start folder.
            ("an image beside the executable, the start folder as working directory", "-splash:splash.png",
             {"splash.png": PLAIN}, "app", ["Working-Directory=%STARTDIR%"], {}, ((RED, LIME), (160, 100)),
             "/app/splash.png"),
            ("the last option, quoted with a blank", '-splash:missing.png "-splash:images/my splash.png" -Xmx64m',
             {"images/my splash.png": PLAIN}, "app", [], {}, ((RED, LIME), (160, 100)), "/app/images/my splash.png"),
            ("an absolute name in a folder with non-ASCII letters", "\"-splash:{app}/bilder/épreuve ü.png\"",
             {"bilder/épreuve ü.png": PLAIN}, "äpp ö", [], {}, ((RED, LIME), (160, 100)), "/äpp ö/bilder/épreuve ü.png"),
            ("the scaled image at scale 2", "-splash:splash.png", {"splash.png": PLAIN, "splash@2x.png": DOUBLE},
             "app", [], {"GDK_SCALE": "2"}, ((YELLOW, MAGENTA), (320, 200)), "/app/splash.png"),
        ]
        for name, arguments, files, folder, ini_lines, env, (colors, size), url_end in cases:
            with self.subTest(name):
                app = self.new_app(arguments, files, folders=(folder, "start"), more_lines=ini_lines)
                process, (go_window, go_end) = self.start(app, env)
                lines = read_until(process, "SPLASH DRAWN")
                self.assertIn("SPLASH library loaded", lines)
                # With the trace on, the VM lists the launcher's hooks by name in front of the options.
                self.assertIn("SPLASH arguments [abort, exit, vfprintf, -Duser.start.dir=%s, %s-Djpackage.app-path=%s]"
                              % (app.start, "-Xmx64m, " if "-Xmx64m" in arguments else "", app.exe), lines)
                url = [line for line in lines if line.startswith("SPLASH url ")]
                self.assertTrue(url and url[0].endswith(url_end), lines)

                found = windows_of_size(*size)
                self.assertEqual(1, len(found), "one splash window of %dx%d" % size)
                (x, y), pixel = found[0], screen_pixels()
                center_x, center_y = x + size[0] // 2, y + size[1] // 2
                self.assertEqual([colors[0], colors[1], BLUE],
                                 [pixel(center_x - 10, center_y), pixel(center_x + 10, center_y), pixel(x + 5, y + 5)])

                e2e.write_file(go_window, b"")
                self.assertEqual("SPLASH WINDOW visible false", read_until(process, "SPLASH WINDOW")[-1])
                self.assertEqual([], windows_of_size(*size))
                e2e.write_file(go_end, b"")
                self.finish(process)

                events = trace_events(app)
                shown = "splash screen: %d bytes handed over, shown" % len(PLAIN if size == (160, 100) else DOUBLE)
                order = [next((i for i, event in enumerate(events) if event.startswith(start)), None) for start in
                         ("library %s/lib/server/libjvm.so: loaded" % e2e.JDK,
                          "library %s/lib/libsplashscreen.so: loaded" % e2e.JDK, shown, "JNI_CreateJavaVM returned JNI_OK")]
                self.assertNotIn(None, order, events)
                self.assertEqual(sorted(order), order, events)
                self.assertFalse([event for event in events if event.startswith("VM option") and "-splash:" in event])
                scaled = [event for event in events if event.startswith("splash screen: scale ")]
                self.assertEqual(["splash screen: scale 200%, image splash@2x.png"] if size == (320, 200) else [], scaled)

    def test_without_a_splash_the_launch_goes_on_without_a_message(self):
        no_library = None
        cases = [
            # name, Arguments=, files, environment, whether the library loads, trace event
            ("no option", "-Xmx64m", {"splash.png": PLAIN}, {}, False, None),
            ("a missing image", "-splash:missing.png", {}, {}, True,
             "splash screen: the image missing.png cannot be opened: No such file or directory"),
            ("a file that is no image", "-splash:splash.png", {"splash.png": b"GIF89a but no more"}, {}, True,
             "splash screen: 18 bytes handed over, refused"),
            ("headless", "-splash:splash.png -Djava.awt.headless=false -Djava.awt.headless=true",
             {"splash.png": PLAIN}, {}, False, "splash screen: none, as -Djava.awt.headless=true makes AWT headless"),
            ("no DISPLAY", "-splash:splash.png", {"splash.png": PLAIN}, {"DISPLAY": None}, True,
             "splash screen: %d bytes handed over, refused" % len(PLAIN)),
            ("no splash library in the JVM directory", "-splash:splash.png", {"splash.png": PLAIN}, {}, False,
             "library {jvm}/libsplashscreen.so: not loaded: "),
        ]
        for name, arguments, files, env, loaded, event in cases:
            with self.subTest(name):
                vm_line = None
                if name.startswith("no splash library"):
                    # The VM library alone in a JVM directory; the VM finds the rest of the JDK from the
                    # real file behind the link.
                    no_library = os.path.realpath(tempfile.mkdtemp(prefix="launcher-splash-"))
                    self.addCleanup(shutil.rmtree, no_library, True)
                    os.mkdir(os.path.join(no_library, "server"))
                    os.symlink(os.path.join(e2e.JDK, "lib", "server", "libjvm.so"),
                               os.path.join(no_library, "server", "libjvm.so"))
                    vm_line = e2e.vm_line(no_library)
                app = self.new_app(arguments, files, vm_line=vm_line)
                process, _ = self.start(app, env)
                lines = self.finish(process)
                self.assertEqual(["SPLASH library " + ("loaded" if loaded else "absent"), "SPLASH none"],
                                 [line for line in lines if line.startswith("SPLASH") and "arguments" not in line])
                events = trace_events(app)
                splash_events = [e for e in events if e.startswith("splash screen") or "libsplashscreen" in e]
                if event is None:
                    self.assertEqual([], splash_events)
                else:
                    event = event.replace("{jvm}", no_library or "")
                    self.assertTrue([e for e in splash_events if e.startswith(event)], splash_events)

    def test_only_a_regular_file_within_the_bound_is_read(self):
        """A device, a FIFO that no one writes to, or a file larger than 16 MiB is not read: no splash, a
        trace line, and the launch goes on at once, where reading would hang or fill the memory."""
        def sparse(size):
            def make(path):
                with open(path, "wb") as file:
                    file.truncate(size)
            return make
        limit = 16 * 1024 * 1024
        cases = [
            # name, the image, how it is made, the trace's words for it after its name
            ("a file at the bound", "{app}/large.png", sparse(limit), None),
            ("a file one byte past the bound", "{app}/large.png", sparse(limit + 1),
             "holds %d bytes, more than the limit of %d; no splash" % (limit + 1, limit)),
            ("a sparse file of 700 MiB", "{app}/huge.png", sparse(700 * 1024 * 1024),
             "holds %d bytes, more than the limit of %d; no splash" % (700 * 1024 * 1024, limit)),
            ("a device that never ends", "/dev/zero", None, "is not a regular file; no splash"),
            ("a FIFO that no one writes to", "{app}/fifo.png", os.mkfifo, "is not a regular file; no splash"),
        ]
        for name, image, make, words in cases:
            with self.subTest(name):
                app = self.new_app("-splash:" + image, {})
                image = image.replace("{app}", app.dir)
                if make:
                    make(image)
                process, _ = self.start(app, {})
                lines = self.finish(process)
                self.assertEqual(["SPLASH library loaded", "SPLASH none"],
                                 [line for line in lines if line.startswith("SPLASH") and "arguments" not in line])
                splash_events = [e for e in trace_events(app) if e.startswith("splash screen")]
                expected = ("splash screen: %d bytes handed over, refused" % limit if words is None else
                            "splash screen: the image %s %s" % (image, words))
                self.assertTrue([e for e in splash_events if e.startswith(expected)], splash_events)


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
