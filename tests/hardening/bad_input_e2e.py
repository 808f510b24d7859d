#!/usr/bin/env python3
"""What the native launcher does with bad input: broken configuration files and JVM directories.

Every row ends in its exact message and status 1, or runs the application; none may end by a signal,
run into the timeout, or show a message longer than the launcher's 1023 characters.

    bad_input_e2e.py <launcher> <fixture classes dir> <JDK home> <library without JNI_CreateJavaVM>
                     [unittest options]

The application folders, configuration lines and launches come from the end-to-end suite's helpers
(tests/e2e/launcher_e2e.py).
"""
import collections
import os
import pwd
import random
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import launcher_e2e as e2e  # noqa: E402

NO_CREATE_VM = ""
LONGEST_MESSAGE = len(b"Error: ") + 1023 + len(b"\n")
RUNS = "runs"

# unprivileged: the launcher runs as "nobody" when the suite runs as root, whom no file mode keeps out.
Row = collections.namedtuple("Row", "name prepare outcome unprivileged", defaults=(False,))


def write(name, data):
    """A step that writes `data` to `name` in the application folder."""
    return lambda app: e2e.write_file(os.path.join(app.dir, name), data)


def as_bytes(text):
    return text if isinstance(text, bytes) else text.encode()


def config(*lines):
    """A step that writes the configuration file; lines may be bytes or text."""
    return write("launcher.ini", b"".join(as_bytes(line) for line in lines))


def jdk_lines():
    """The lines that find the JDK's VM and the probe classes, each ending in a line feed."""
    return e2e.jdk_vm_line() + "\n", "Class-Path=" + e2e.class_path("probe", "zem-set") + "\n"


def runs_with(*extra):
    """A step that writes the JDK lines, which are known only once the suite starts, then `extra`."""
    return lambda app: config(*jdk_lines(), *extra)(app)


def main_class(name):
    return runs_with(b"Main-Class=" + as_bytes(name) + b"\n")


def cut(message):
    return message[:1023]


def search_path_bound(directories):
    """The message of the first Vm= directory that takes the search path to 32767 characters or more."""
    path = e2e.BASE_PATH
    for directory in directories:
        path = directory + ":" + path
        if len(path) >= 32767:
            return cut("Can't set path " + path)
    raise AssertionError("the search path stays within its bound")


def vm_folder(folder, prepare_folder=None):
    """A step that names app/<folder> as the JVM directory, prepared by `prepare_folder(path)`."""
    def prepare(app):
        path = os.path.join(app.dir, folder)
        if prepare_folder:
            prepare_folder(path)
        config(e2e.vm_line(path) + "\n", "Main-Class=probe.Report\n")(app)
    return prepare


def server_library(write_library):
    def prepare_folder(path):
        os.makedirs(os.path.join(path, "server"))
        write_library(os.path.join(path, "server", "libjvm.so"))
    return prepare_folder


def garbage():
    # Without 0x1A, which would end the text within the first few hundred bytes.
    return bytes(byte if byte != 0x1A else 0x1B for byte in random.Random(7).randbytes(1 << 16))


def large_sparse_file(app):
    # The keys sit on either side of 100 MB of NULs: the hole costs no disk and takes no time to write.
    with open(os.path.join(app.dir, "launcher.ini"), "wb") as file:
        for line in jdk_lines():
            file.write(line.encode())
        file.seek(100 << 20)
        file.write(b"\nMain-Class=probe.Report\n")


def unreadable_config(app):
    config(*jdk_lines(), "Main-Class=probe.Report\n")(app)
    os.chmod(os.path.join(app.dir, "launcher.ini"), 0)


def unprivileged_user(app):
    """subprocess options that run the launcher as "nobody", with the application's folders open to it."""
    nobody = pwd.getpwnam("nobody")
    os.chmod(os.path.dirname(app.dir), 0o755)
    return {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}


def cannot_load(app, folder):
    return "Can't load library libjvm.so with path %s/%s/server/libjvm.so" % (app.dir, folder)


ROWS = [
    Row("no configuration file", lambda app: None, "Cannot open config file launcher.ini\n"),
    Row("the configuration file is a folder", lambda app: os.mkdir(os.path.join(app.dir, "launcher.ini")),
        "Cannot open config file launcher.ini\n"),
    Row("the configuration file cannot be read", unreadable_config, "Cannot open config file launcher.ini\n",
        unprivileged=True),
    # No one writes to it: an open that waited for a writer would hold the launch for ever.
    Row("the configuration file is a FIFO", lambda app: os.mkfifo(os.path.join(app.dir, "launcher.ini")),
        "Cannot open config file launcher.ini\n"),
    Row("the configuration file is a link to itself",
        lambda app: os.symlink("launcher.ini", os.path.join(app.dir, "launcher.ini")),
        "Cannot open config file launcher.ini\n"),
    Row("an empty configuration file", config(), "No class name specified\n"),
    Row("binary garbage", config(garbage()), "No class name specified\n"),
    Row("UTF-16 with a byte order mark",
        lambda app: config(e2e.app_config().decode().encode("utf-16"))(app), "No class name specified\n"),
    Row("100 MB, the main class behind a run of NULs", large_sparse_file, RUNS),
    Row("a line of 1 000 000 characters before the keys", runs_with("x" * 1000000 + "\n", "Main-Class=probe.Report\n"),
        RUNS),
    Row("NUL bytes end the values of key lines",
        lambda app: config(e2e.jdk_vm_line().encode() + b"\0/nowhere\\\\\n",
                           b"Class-Path=" + e2e.class_path("probe").encode() + b"\0:/nowhere\n",
                           b"Main-Class=probe.Report\0.Nothing\n")(app), RUNS),
    Row("0x1A in the main class line ends the file", main_class("probe.Rep\x1aort"),
        "Error finding main class probe/Rep\n"),
    Row("0x1A before the main class line ends the file", runs_with("\x1a", "Main-Class=probe.Report\n"),
        "No class name specified\n"),
    Row("a main class with blanks", main_class("probe.Re port"), "Error finding main class probe/Re port\n"),
    Row("a main class of 5 000 characters", main_class("a" * 5000), cut("Error finding main class " + "a" * 5000)),
    Row("a main class of 1 000 000 characters", main_class("b." * 500000),
        cut("Error finding main class " + "b/" * 500000)),
    Row("a main class with printf directives", main_class("probe.%s%n%x%p%%"),
        "Error finding main class probe/%s%n%x%p%%\n"),
    Row("a main class that is no UTF-8", main_class(b"probe.\xff\xfe\xc0\x80"),
        b"Error finding main class probe/\xff\xfe\xc0\x80\n"),
    Row("a main class naming an array class", main_class("[Ljava.lang.String;"),
        "Error finding static main method for class [Ljava/lang/String;\n"),
    Row("10 000 VM options", runs_with("Arguments=" + " ".join("-Dp%d=%d" % (n, n) for n in range(10000)) + "\n",
                                       "Main-Class=probe.Report\n"), RUNS),
    Row("a class path of 1 000 000 characters", runs_with("Class-Path=:" + "c" * 1000000 + "\n",
                                                          "Main-Class=probe.Report\n"), RUNS),
    Row("Vm= names a file", vm_folder("jre", lambda path: e2e.write_file(path, b"not a folder")),
        lambda app: cannot_load(app, "jre")),
    Row("Vm= names a folder without the library", vm_folder("jre", os.mkdir), lambda app: cannot_load(app, "jre")),
    Row("Vm= names a folder that does not exist", vm_folder("jre"), lambda app: cannot_load(app, "jre")),
    Row("a libjvm.so that is no library", vm_folder("jre", server_library(lambda path: e2e.write_file(path, b"\x7fELF"))),
        lambda app: cannot_load(app, "jre")),
    Row("a library without JNI_CreateJavaVM",
        vm_folder("jre", server_library(lambda path: shutil.copy(NO_CREATE_VM, path))), "Can't find JNI_CreateJavaVM\n"),
    Row("a Vm= line of 1 000 000 characters", config(e2e.vm_line("/" + "d" * 1000000) + "\n"),
        lambda app: search_path_bound(["/" + "d" * 1000000])),
    Row("100 000 Vm= lines", config(*[e2e.vm_line("/opt/jre%d" % n) + "\n" for n in range(100000)]),
        lambda app: search_path_bound("/opt/jre%d" % n for n in range(100000))),
]


class BadInput(e2e.LauncherTest):
    def assert_no_crash(self, process):
        self.assertGreaterEqual(process.returncode, 0, "ended by signal %d" % -process.returncode)
        self.assertLessEqual(len(process.stderr), LONGEST_MESSAGE, process.stderr[:200])

    def assert_outcome(self, app, process, outcome):
        if outcome == RUNS:
            self.assertEqual([], self.report(process)["args"])
            return
        if callable(outcome):
            outcome = outcome(app)
        message = as_bytes(outcome)
        self.assert_failure(process, b"Error: " + message + (b"" if message.endswith(b"\n") else b"\n"))

    def test_each_bad_input_ends_in_its_message_or_runs(self):
        for row in ROWS:
            with self.subTest(row.name):
                app = e2e.new_app(self)
                row.prepare(app)
                process = e2e.launch(app, **(unprivileged_user(app) if row.unprivileged and os.geteuid() == 0 else {}))
                self.assert_no_crash(process)
                self.assert_outcome(app, process, row.outcome)


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK, NO_CREATE_VM = (os.path.realpath(path) for path in sys.argv[1:5])
    e2e.run_tests(built, sys.argv[5:])
