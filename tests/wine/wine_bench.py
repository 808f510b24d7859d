#!/usr/bin/env python3
"""Runs the Windows launcher under Wine against the stand-in VM library.

    wine_bench.py --launcher EXE --runbox EXE --standin-dir DIR
                  [--bench-dir DIR] [unittest options and test names]

Each path may come from the environment instead: LAUNCHER_EXE, RUNBOX_EXE,
STANDIN_DIR, WINE_BENCH_DIR (default: <repo>/build/wine, made by setup.sh),
JNI_HEADER (only to name an unexpected JNI call).
STANDIN_DIR holds i686/ and x86_64/, each with jvm.dll and nojvm_export.dll.
FIXTURE_DIR (--fixture-dir) holds <arch>/fixture_app.exe for the checks of
runbox itself; without it they are skipped. LAUNCHER_MANIFEST_FILE
(--manifest) is the manifest the launcher was built with; without it the
launcher must carry none.

Every run builds an application folder (the launcher as <name>.exe, its .ini,
jre\\client or jre\\server holding a stand-in jvm.dll), starts it through
runbox in a private copy of the Wine prefix, and checks the dialog runbox
reports, the exit status, and the calls the stand-in logged.
"""

import argparse
import collections
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

SYSTEM_CLASS = "com/zem/common/model/system/ZemSystem"
# The ANSI code page Wine picks for LANG=C.UTF-8: what the launcher's narrow
# strings (paths, VM options, message texts) are encoded in.
ANSI = "cp1252"
MAIN_SIGNATURE = "([Ljava/lang/String;)V"
UNEXPECTED_CALL_STATUS = 0xBAD1

# runbox's own statuses
RUNBOX_TIMED_OUT = 122
RUNBOX_FOREIGN_WINDOW = 123
RUNBOX_REPORT_LOST = 124  # a line of its report could not be written; its standard error says why

CONFIG = {}  # filled from the command line / environment in main()


# --- paths -------------------------------------------------------------------


def winpath(path):
    """The Windows name of a local path (drive Z: is the root); a Windows name stays as it is."""
    if re.match(r"^[A-Za-z]:\\", path):
        return path
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def pe_machine(path):
    """'i686' or 'x86_64' for a PE file."""
    with open(path, "rb") as f:
        head = f.read(4096)
    offset = struct.unpack_from("<I", head, 0x3C)[0]
    machine = struct.unpack_from("<H", head, offset + 4)[0]
    return {0x14C: "i686", 0x8664: "x86_64"}[machine]


def other_arch(arch):
    return "x86_64" if arch == "i686" else "i686"


def quote_arg(arg):
    """One argument for a Windows command line, as the C runtime reads it back."""
    if arg and not re.search(r'[ \t"]', arg):
        return arg
    out, backslashes = '"', 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out += "\\" * (2 * backslashes + 1) + '"'
        else:
            out += "\\" * backslashes + c
        backslashes = 0
    return out + "\\" * (2 * backslashes) + '"'


# --- the stand-in's log --------------------------------------------------------

_ESCAPE = re.compile(rb"\\(\\|x[0-9A-F]{2})")


def unescape(field):
    return _ESCAPE.sub(lambda m: b"\\" if m.group(1) == b"\\" else bytes([int(m.group(1)[1:], 16)]), field)


class Record(tuple):
    """One log line: the event's name, then its fields as bytes."""

    @property
    def name(self):
        return self[0]

    def text(self, i):
        return self[i + 1].decode("utf-8", "surrogatepass")


def read_log(path):
    if not os.path.exists(path):
        return []
    records = []
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if line:
                fields = line.split(b"\t")
                records.append(Record([fields[0].decode("ascii")] + [unescape(x) for x in fields[1:]]))
    return records


def jni_slot_names(table):
    """Names of the function table slots, from jni.h (for messages)."""
    headers = [CONFIG.get("jni_header")] + sorted(glob.glob("/usr/lib/jvm/*/include/jni.h"))
    headers = [h for h in headers if h and os.path.exists(h)]
    if not headers:
        return {}
    with open(headers[0]) as f:
        text = f.read()
    start = text.index("struct %s {" % table)
    body = text[start : text.index("};", start)]
    names = [a or b for a, b in re.findall(r"\(JNICALL \*(\w+)\)|void \*(reserved\d)", body)]
    return dict(enumerate(names))


# --- the manifest ------------------------------------------------------------------

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS = {
    "dpiAware": "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}",
    "dpiAwareness": "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}",
    "longPathAware": "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}",
}
RUN_LEVELS = {None: "0", "asInvoker": "1", "highestAvailable": "2", "requireAdministrator": "3"}


def manifest_records(path):
    """{name: value} of the stand-in's manifest records for a launcher built with the manifest at
    path (None: without one): its run level and settings, each looked up where Windows looks."""
    if path is None:
        return dict({"runLevel": RUN_LEVELS[None]}, **{name: "none" for name in SETTINGS})
    root = ElementTree.parse(path).getroot()
    level = root.find(ASM_V3 + "trustInfo/" + ASM_V3 + "security/" + ASM_V3 + "requestedPrivileges/"
                      + ASM_V3 + "requestedExecutionLevel")
    found = {"runLevel": RUN_LEVELS[None if level is None else level.get("level")]}
    settings = root.find(ASM_V3 + "application/" + ASM_V3 + "windowsSettings")
    for name, namespace in SETTINGS.items():
        element = None if settings is None else settings.find(namespace + name)
        found[name] = "none" if element is None else element.text.strip()
    return found


# --- Wine ------------------------------------------------------------------------

_BINARY = (".dll", ".exe", ".sys", ".drv", ".acm", ".ocx", ".cpl", ".tlb", ".ax", ".ds", ".com", ".vxd", ".nls")


def clone_prefix(source, target):
    """A private prefix: hard links for the big binaries, copies of the rest."""
    for root, dirs, files in os.walk(source):
        rel = os.path.relpath(root, source)
        os.makedirs(os.path.join(target, rel), exist_ok=True)
        for d in dirs:
            s = os.path.join(root, d)
            if os.path.islink(s):
                os.symlink(os.readlink(s), os.path.join(target, rel, d))
        for f in files:
            s, t = os.path.join(root, f), os.path.join(target, rel, f)
            if rel == "." and f == "wineserver":
                continue  # names the template's own server directory
            if os.path.islink(s):
                os.symlink(os.readlink(s), t)
            elif f.lower().endswith(_BINARY):
                os.link(s, t)
            else:
                shutil.copy2(s, t)


class Wine:
    """A wineserver on a private copy of the bench's prefix, kept up between
    runs (it would otherwise restart Wine's services for each one, some 7 s).
    It goes by itself 30 s after the last program, should close() not run."""

    def __init__(self, bench_dir):
        env_file = os.path.join(bench_dir, "env.sh")
        if not os.path.exists(env_file):
            raise RuntimeError("no %s: run tests/wine/setup.sh first" % env_file)
        dump = subprocess.run(
            ["bash", "-c", '. "$1" && env -0', "-", env_file], check=True, capture_output=True
        ).stdout
        self.env = dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        # Only the errors of Wine's address-space setup, which name a process that never started
        # (WINE_START_FAILURE); nothing of a program that runs.
        self.env["WINEDEBUG"] = "-all,err+virtual"
        self.root = tempfile.mkdtemp(prefix="wine-bench-")
        prefix = os.path.join(self.root, "prefix")
        clone_prefix(self.env["WINEPREFIX"], prefix)
        self.env["WINEPREFIX"] = prefix
        self.wine = self.env["WINE"]
        self.wineserver = self.env["WINESERVER"]
        subprocess.run([self.wineserver, "-p30"], env=self.env, check=True)
        # The server closes a desktop a second after the last of its programs' threads has gone, and
        # with it the windows on it. A run that starts about then, as under load, can open the closing
        # desktop and see its message box go before anyone pressed it. A program that waits on its
        # input for as long as the bench lives keeps the desktop open; it starts first, so that it holds
        # the desktop the first runs use.
        self.desktop_keeper = subprocess.Popen([self.wine, "cmd"], env=self.env, stdin=subprocess.PIPE,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Starts the prefix's services now rather than in the first test.
        subprocess.run([self.wine, "cmd", "/c", "exit"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def close(self):
        self.desktop_keeper.stdin.close()
        try:
            self.desktop_keeper.wait(30)
        except subprocess.TimeoutExpired:
            pass
        subprocess.run([self.wineserver, "-k"], env=self.env)
        subprocess.run([self.wineserver, "-w"], env=self.env)
        shutil.rmtree(self.root, ignore_errors=True)

    def short_name(self, path, env=None):
        """The name Wine's GetShortPathNameW gives path (a local path), asked through runbox."""
        with tempfile.TemporaryFile() as out:
            subprocess.run([self.wine, CONFIG["runbox"], "--short-name", winpath(path)], env=dict(self.env, **(env or {})),
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=120, check=True)
            out.seek(0)
            lines = out.read().decode("ascii").splitlines()
        return [json.loads(line)["path"] for line in lines if line.startswith('{"event":"short-name"')][0]

    def run(self, program, *args, **options):
        """run_once, again when Wine could not start the program at all: under load its
        CreateProcessW now and then fails with ERROR_INTERNAL_ERROR (1359) before the program runs,
        and one start of runbox in some thousands ends with status 1 before it runs (WINE_START_FAILURE)."""
        result = self.run_once(program, *args, **options)
        if any(e["event"] == "error" and "CreateProcessW failed with error 1359 " in e["message"]
               for e in result.events) or (not result.events and WINE_START_FAILURE in result.stderr):
            result = self.run_once(program, *args, **options)
        return result

    def run_once(self, program, args=(), cwd=None, env=None, timeout=60, press=None, cmdline=None, win_env=None,
                 output=None, press_delay=None, own_runs=False):
        """Starts program (a local path) through runbox and returns a RunResult.

        args reach the program as separate arguments; cmdline instead gives its
        whole command line, character for character. env is added to Wine's
        environment; win_env sets (str) or removes (None) variables inside,
        after Wine has made its own (Path among them). output names the file
        for the program's standard output, and with ".stderr" behind it the one
        for its standard error (runs at once need one each); False gives the
        program neither, as for one started from the desktop. press_delay: the
        seconds a dialog stays up before runbox presses its button. own_runs: the
        windows of a process the program started count as its own."""
        command = [self.wine, CONFIG["runbox"], "--timeout", str(timeout)]
        files = ()
        if output is not False:
            output = output or os.path.join(self.root, "child-output.txt")
            files = (output, output + ".stderr")
            for name in files:
                if os.path.exists(name):
                    os.unlink(name)
            command += ["--stdout", winpath(files[0]), "--stderr", winpath(files[1])]
        if cwd is not None:
            command += ["--cwd", winpath(cwd)]
        if press is not None:
            command += ["--press", str(press)]
        if press_delay is not None:
            command += ["--press-delay", str(press_delay)]
        if cmdline is not None:
            command += ["--cmdline", cmdline]
        if own_runs:
            command.append("--own-runs")
        for name, value in (win_env or {}).items():
            command += ["--unset", name] if value is None else ["--set", name + "=" + value]
        command += ["--", winpath(program)] + (list(args) if cmdline is None else [])
        full_env = dict(self.env)
        full_env.update(env or {})
        # Files, not pipes: Wine's background processes (services, the
        # desktop) inherit the descriptors of the run that started them and
        # would hold a pipe open for as long as the server lives.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(command, env=full_env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=timeout + 120)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        streams = [b"", b""]
        for i, name in enumerate(files):
            if os.path.exists(name):
                with open(name, "rb") as f:
                    streams[i] = f.read()
        return RunResult(done.returncode, stdout, stderr, *streams)


# The status of a Wine process ended by a failed assertion, and the assertion of Wine's fd cache that
# under load now and then fails in a run of the application (tests/wine/README.md).
WINE_ABORT_STATUS = 0x80000101
# The C library quotes the condition with ` and ' or, in newer versions, with ' twice.
WINE_FD_CACHE_ASSERTION = re.compile(rb"server_get_unix_fd: Assertion [`']wine_server_ptr_handle\(fd_handle\) == handle' failed")


# What Wine says (on standard error, with err+virtual) of a process it could not start: the page
# every process shares with the system was taken (STATUS_CONFLICTING_ADDRESSES); the process ends with
# status 1 before any of its code runs.
WINE_START_FAILURE = b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"


def wine_fd_cache_abort(result):
    return (result.exit_code == WINE_ABORT_STATUS and
            WINE_FD_CACHE_ASSERTION.search(result.child_output + result.stderr) is not None)


def wine_own_failure(result):
    """A launch that Wine ended on its own, in a way no program can bring about: the fd cache's assertion,
    or the launcher or one of its runs that never started."""
    return wine_fd_cache_abort(result) or WINE_START_FAILURE in result.child_output


class RunResult:
    def __init__(self, returncode, stdout, stderr, child_stdout, child_stderr):
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.child_stdout = child_stdout
        self.child_stderr = child_stderr
        # Both streams, for a check that does not care which one a text went to.
        self.child_output = child_stdout + child_stderr
        self.events = []
        for line in stdout.decode("ascii", "replace").splitlines():
            if line.startswith('{"event"'):
                self.events.append(json.loads(line))
        self.dialogs = [e for e in self.events if e["event"] == "dialog" and e["own"]]
        self.foreign = [e for e in self.events if not e.get("own", True)]
        self.windows = [e for e in self.events if e["event"] == "window" and e["own"]]
        self.timed_out = any(e["event"] == "timeout" for e in self.events)
        exits = [e["code"] for e in self.events if e["event"] == "exit"]
        self.exit_code = exits[0] if exits else None
        self.records = []  # the stand-in's log, for a launch

    def describe(self):
        """All that the run showed, for an assertion's message: a failure seen once in a CI log must say
        what it saw. The stand-in's log lines are cut to 200 characters, its last 60 lines."""
        log = "\n".join("\t".join(f.decode("utf-8", "replace") if isinstance(f, bytes) else f for f in r)[:200]
                         for r in self.records[-60:])
        # One line first, in case a log keeps only a part of the rest.
        summary = "exit status %s, dialogs %r, windows %d, foreign %d, timed out %s, events %s" % (
            self.exit_code, [d["text"] for d in self.dialogs], len(self.windows), len(self.foreign), self.timed_out,
            [e["event"] for e in self.events])
        return (summary + "\nrunbox status %d\nstdout:\n%s\nstderr:\n%s\nchild stdout:\n%s\nchild stderr:\n%s\n"
                "stand-in log (%d lines):\n%s" % (
                    self.returncode,
                    self.stdout.decode("utf-8", "replace"),
                    self.stderr.decode("utf-8", "replace")[-3000:],
                    self.child_stdout.decode("utf-8", "replace")[-3000:],
                    self.child_stderr.decode("utf-8", "replace")[-3000:],
                    len(self.records), log))


# --- application folders -----------------------------------------------------------


def standin(arch, variant="jvm"):
    return os.path.join(CONFIG["standin_dir"], arch, variant + ".dll")


class AppFolder:
    """A folder with the launcher, its .ini and a JVM directory."""

    def __init__(self, parent, name="app", folder=None):
        """folder: the folder's own name inside parent, instead of a new temporary one."""
        if folder is None:
            self.dir = tempfile.mkdtemp(prefix="app-", dir=parent)
        else:
            self.dir = os.path.join(parent, folder)
            os.makedirs(self.dir)
        self.name = name
        self.exe = os.path.join(self.dir, name + ".exe")
        shutil.copy(CONFIG["launcher"], self.exe)
        self.log = os.path.join(self.dir, "standin.log")

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write_ini(self, lines, name=None, newline="\r\n", encoding="cp1252"):
        """lines: a list of str (joined with newline) or the file's exact bytes."""
        data = lines if isinstance(lines, bytes) else "".join(l + newline for l in lines).encode(encoding)
        with open(self.path(name or self.name + ".ini"), "wb") as f:
            f.write(data)

    def add_vm(self, kind, library, vm_dir="jre"):
        """Copies library as <vm_dir>/<kind>/jvm.dll (kind: client or server)."""
        os.makedirs(self.path(vm_dir, kind), exist_ok=True)
        shutil.copy(library, self.path(vm_dir, kind, "jvm.dll"))

    def records(self):
        return read_log(self.log)


# --- the tests --------------------------------------------------------------------

WINE = None


def setUpModule():
    global WINE
    WINE = Wine(CONFIG["bench_dir"])


def tearDownModule():
    if WINE:
        WINE.close()


class LauncherTest(unittest.TestCase):
    """Helpers shared by the launcher's tables."""

    DEFAULT_INI = [
        "Vm=jre\\\\",
        "Class-Path=lib\\app.jar",
        "Arguments=-Xmx64m",
        "Main-Class=com.example.Main",
    ]

    @classmethod
    def setUpClass(cls):
        cls.arch = pe_machine(CONFIG["launcher"])
        cls.work = tempfile.mkdtemp(prefix="launcher-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def app(self, ini=None, vm=("client",), library=None, name="app", parent=None, folder_name=None):
        folder = AppFolder(parent or self.work, name, folder_name)
        if ini is not False:
            folder.write_ini(self.DEFAULT_INI if ini is None else ini)
        for kind in vm:
            folder.add_vm(kind, library or standin(self.arch))
        return folder

    def launch(self, folder, args=(), env=None, cwd=None, program=None, written=(), **kw):
        """Runs the folder's launcher (or program, its Windows name); env goes to Wine, kw to Wine.run.
        written: files the run writes to besides the stand-in's log (a trace), put back as they were
        before a run that is repeated."""
        full_env = {"STANDIN_JVM_LOG": winpath(folder.log)}
        full_env.update(env or {})
        before = {}
        for path in written:
            before[path] = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    before[path] = f.read()
        for attempt in (1, 2):
            if os.path.exists(folder.log):
                os.unlink(folder.log)
            result = WINE.run(program or folder.exe, args, cwd=cwd or folder.dir, env=full_env, **kw)
            result.records = folder.records()
            if attempt == 2 or not wine_own_failure(result):
                return result
            sys.stderr.write("wine_bench: Wine itself ended a run (%s); it runs once more\n" % (
                "server_get_unix_fd" if wine_fd_cache_abort(result) else "not started"))
            for path, data in before.items():
                if data is None and os.path.isfile(path):
                    os.unlink(path)
                elif data is not None:
                    with open(path, "wb") as f:
                        f.write(data)

    def traced(self, folder, trace="trace.txt", env=None, start=None, **kw):
        """Launches from a start folder (a new one by default) with the trace on; returns the result and the
        trace's events."""
        start = start or tempfile.mkdtemp(prefix="start-", dir=self.work)
        full_env = {"TRACE_LAUNCHER": trace}
        full_env.update(env or {})
        kw.setdefault("cwd", start)
        path = os.path.join(start, trace)
        result = self.launch(folder, env=full_env, written=(path,), **kw)
        events = []
        if os.path.exists(path):
            with open(path, "rb") as f:
                lines = f.read().decode("utf-8").splitlines()
            self.assertTrue(lines[0].startswith("==== launcher trace, "), lines[:1])
            events = [re.sub(r"^ +\d+ ms  \[\d+\]  ", "", line) for line in lines[1:]]
        return result, events

    def assert_event(self, pattern, events):
        self.assertTrue(any(re.fullmatch(pattern, e) for e in events), "no event %r in:\n%s" % (pattern, "\n".join(events)))

    def assert_clean(self, result):
        """No hang, crash, stray window, or JNI misuse."""
        self.assertFalse(result.timed_out, result.describe())
        self.assertEqual(result.foreign, [], result.describe())
        self.assertEqual(result.windows, [], result.describe())
        env_names = jni_slot_names("JNINativeInterface_")
        invoke_names = jni_slot_names("JNIInvokeInterface_")
        for r in result.records:
            if r.name == "unexpected":
                names = env_names if r.text(0) == "env" else invoke_names
                self.fail("launcher called %s, which it has no use for\n%s" % (names.get(int(r.text(1)), r.text(1)),
                                                                             result.describe()))
            self.assertNotIn(r.name, ("pending", "fault"), "JNI misuse: %r\n%s" % (r, result.describe()))

    def assert_error(self, result, text):
        self.assert_clean(result)
        self.assertEqual(len(result.dialogs), 1, result.describe())
        dialog = result.dialogs[0]
        self.assertEqual(dialog["title"], "Error", result.describe())
        self.assertEqual(dialog["text"], text, result.describe())
        self.assertTrue(dialog["icon"], "the message has no icon\n" + result.describe())
        self.assertEqual([b["text"] for b in dialog["buttons"]], ["OK"], result.describe())
        self.assertEqual(result.exit_code, 1, result.describe())

    def assert_no_dialog(self, result, status):
        self.assert_clean(result)
        self.assertEqual(result.dialogs, [], result.describe())
        self.assertEqual(result.exit_code, status, result.describe())

    @staticmethod
    def calls(result, name):
        return [r for r in result.records if r.name == name]

    @staticmethod
    def options(result):
        return [r[2].decode(ANSI) for r in result.records if r.name == "option"]

    @staticmethod
    def app_path(folder):
        """The option by which the launcher names its own executable, the last of a launch: by its short
        name where code page 1252 cannot spell it."""
        try:
            winpath(folder.exe).encode(ANSI)
            return "-Djpackage.app-path=" + winpath(folder.exe)
        except UnicodeEncodeError:
            return "-Djpackage.app-path=" + WINE.short_name(folder.exe, env=WindowsText.WESTERN)

    @staticmethod
    def main_args(result):
        return [r[2] for r in result.records if r.name == "main-arg"]


class ErrorMessages(LauncherTest):
    """Every failure: one "Error" message box with the exact text, status 1."""

    def test_failures(self):
        server_path = lambda app: winpath(app.path("jre", "server", "jvm.dll"))
        no_main = [l for l in self.DEFAULT_INI if not l.startswith("Main-Class=")]
        no_vm = [l for l in self.DEFAULT_INI if not l.startswith("Vm=")]
        cases = [
            # (name, ini, vm folders, library, env, expected text)
            ("no config file", False, ("client",), None, {}, lambda a: "Cannot open config file app.ini\n"),
            ("no Main-Class", no_main, ("client",), None, {}, lambda a: "No class name specified\n"),
            ("empty Main-Class", no_main + ["Main-Class="], ("client",), None, {},
             lambda a: "No class name specified\n"),
            ("no Vm", no_vm, ("client",), None, {}, lambda a: "No JVM directory specified\n"),
            # Each Vm= line puts its directory in front of Path, until Path would pass its 32767
            # characters; the message shows the value it could not set, cut to 1023 characters.
            ("Path too long", ["Vm=jre\\\\"] * 1000 + self.DEFAULT_INI, ("client",), None, {},
             lambda a: ("Can't set path " + (winpath(a.path("jre")) + ";") * 1000)[:1023]),
            ("Vm without doubled backslash", ["Vm=jre"] + no_vm, ("client",), None, {},
             lambda a: "No JVM directory specified\n"),
            ("an empty Vm after a good one replaces it", self.DEFAULT_INI + ["Vm="], ("client",), None, {},
             lambda a: "No JVM directory specified\n"),
            ("a missing main class before an empty Vm", no_main + ["Vm="], ("client",), None, {},
             lambda a: "No class name specified\n"),
            ("no jvm.dll", None, (), None, {}, lambda a: "Can't load library jvm.dll with path " + server_path(a)),
            ("jvm.dll of the other architecture", None, ("client", "server"), standin(other_arch(self.arch)), {},
             lambda a: "Can't load library jvm.dll with path " + server_path(a)),
            ("jvm.dll without JNI_CreateJavaVM", None, ("client",), standin(self.arch, "nojvm_export"), {},
             lambda a: "Can't find JNI_CreateJavaVM\n"),
            ("VM creation fails", None, ("client",), None, {"STANDIN_JVM_CREATE": "-1"},
             lambda a: "Error creating VM\n"),
            ("VM creation fails with version error", None, ("client",), None, {"STANDIN_JVM_CREATE": "-3"},
             lambda a: "Error creating VM\n"),
            ("no main class", None, ("client",), None, {"STANDIN_JVM_NO_CLASS": "com/example/Main"},
             lambda a: "Error finding main class com/example/Main\n"),
            ("no main method", None, ("client",), None, {"STANDIN_JVM_NO_METHOD": "main"},
             lambda a: "Error finding static main method for class com/example/Main\n"),
            ("argument array out of memory", None, ("client",), None, {"STANDIN_JVM_OOM": "NewObjectArray"},
             lambda a: "Error passing the program arguments to the VM\n"),
            ("no system class, debugging", None, ("client",), None,
             {"STANDIN_JVM_NO_CLASS": SYSTEM_CLASS, "DEBUG_LAUNCHER": "1"},
             lambda a: "Error finding class %s\n" % SYSTEM_CLASS),
            ("no test mode field, debugging", None, ("client",), None,
             {"STANDIN_JVM_NO_FIELD": "testModeCapable", "DEBUG_LAUNCHER": "1"},
             lambda a: "Error finding static field testModeCapable for class %s\n" % SYSTEM_CLASS),
        ]
        # A dry run meets every failure a start would, with the same message and status; with standard
        # error leading to a file, the message goes there and no box holds the script that runs it up.
        for name, ini, vm, library, env, text in cases:
            for dry_run in ({}, {"LAUNCHER_DRY_RUN": "1"}):
                with self.subTest(name, **dry_run):
                    folder = self.app(ini=ini, vm=vm, library=library)
                    if dry_run and env.get("STANDIN_JVM_OOM") == "NewObjectArray":
                        # The dry run's reflection makes an array of its own first.
                        env = dict(env, STANDIN_JVM_OOM="NewObjectArray:2")
                    result = self.launch(folder, env=dict(env, **dry_run))
                    if dry_run:
                        self.assert_no_dialog(result, 1)
                        self.assertEqual(("Error: " + text(folder).rstrip("\n") + "\r\n").encode(), result.child_stderr)
                    else:
                        self.assert_error(result, text(folder))

    def test_no_vm_calls_after_failed_creation(self):
        folder = self.app()
        result = self.launch(folder, env={"STANDIN_JVM_CREATE": "-1"})
        self.assert_error(result, "Error creating VM\n")
        names = [r.name for r in result.records]
        self.assertEqual(names[names.index("created") + 1 :], ["detach"])

    def test_other_config_name(self):
        """The .ini is named after the executable."""
        folder = self.app(name="Other Name")
        os.rename(folder.path("Other Name.ini"), folder.path("app.ini"))
        result = self.launch(folder)
        self.assert_error(result, "Cannot open config file Other Name.ini\n")


    def test_started_through_a_symbolic_link_it_reads_the_config_file_beside_the_link(self):
        """The executable's path is the one it was started by, as GetModuleFileNameW gives it."""
        target = self.app(ini=self.DEFAULT_INI[:-1] + ["Main-Class=from.Target"])
        link = self.app(ini=self.DEFAULT_INI[:-1] + ["Main-Class=from.Link"], name="tool")
        os.unlink(link.exe)
        os.symlink(target.exe, link.exe)
        result = self.launch(link)
        self.assert_no_dialog(result, 0)
        self.assertEqual([r.text(0) for r in self.calls(result, "cwd")], [winpath(link.dir)])
        classes = [r.text(0) for r in self.calls(result, "FindClass")]
        self.assertIn("from/Link", classes)
        self.assertNotIn("from/Target", classes)


class Launch(LauncherTest):
    """A launch that gets as far as main."""

    def test_vm_options(self):
        cases = [
            # (name, ini lines after Vm=, expected options after user.start.dir)
            ("class path and one option", ["Class-Path=lib\\app.jar", "Arguments=-Xmx64m", "Main-Class=a.B"],
             ["-Xmx64m", "-Djava.class.path=lib\\app.jar", "-Dsun.java.command=a.B"]),
            ("no class path", ["Arguments=-Xmx64m", "Main-Class=a.B"], ["-Xmx64m", "-Dsun.java.command=a.B"]),
            ("class path pieces joined", ["Class-Path=a.jar;", "Class-Path=b.jar", "Main-Class=a.B"],
             ["-Djava.class.path=a.jar;b.jar", "-Dsun.java.command=a.B"]),
            ("quoted option", ['Arguments=-Xmx64m "-Dapp.title=My App" -Dx=1', "Main-Class=a.B"],
             ["-Xmx64m", "-Dapp.title=My App", "-Dx=1", "-Dsun.java.command=a.B"]),
            ("no Arguments", ["Main-Class=a.B"], ["-Dsun.java.command=a.B"]),
            ("last Arguments wins", ["Arguments=-Da=1", "Arguments=-Db=2", "Main-Class=a.B"],
             ["-Db=2", "-Dsun.java.command=a.B"]),
            ("the vendor's own command", ['Arguments="-Dsun.java.command=Vendor Tool"', "Main-Class=a.B"],
             ["-Dsun.java.command=Vendor Tool"]),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                folder = self.app(ini=["Vm=jre\\\\"] + lines)
                start = tempfile.mkdtemp(prefix="start-", dir=self.work)
                result = self.launch(folder, cwd=start)
                self.assert_no_dialog(result, 0)
                self.assertEqual(self.options(result),
                                 ["-Duser.start.dir=" + winpath(start)] + expected + [self.app_path(folder)])
                # Without the trace, the abort hook alone goes in front of the options.
                self.assertEqual([(r.text(0), r.text(1)) for r in self.calls(result, "hook")], [("0", "abort")])
                create = self.calls(result, "JNI_CreateJavaVM")[0]
                self.assertEqual(create.text(0), "version=0x00010006")
                self.assertEqual(create.text(1), "nOptions=%d" % (3 + len(expected)))
                self.assertEqual(create.text(2), "ignoreUnrecognized=0")

    def test_program_arguments(self):
        cases = [
            ("none", [], []),
            ("plain", ["one", "two"], [b"one", b"two"]),
            ("blank inside", ["two words"], [b"two words"]),
            ("empty", ["", "x", ""], [b"", b"x", b""]),
            ("quote and backslashes", ['a"b', "c\\", "d\\\\e"], [b'a"b', b"c\\", b"d\\\\e"]),
            ("Latin-1 and BMP", ["\u00e9", "\u20ac"], [b"\xc3\xa9", b"\xe2\x82\xac"]),
            ("outside the BMP", ["\U0001D11E"], [b"\xed\xa0\xb4\xed\xb4\x9e"]),
        ]
        folder = self.app()
        for name, args, expected in cases:
            # As separate arguments, and as one command line quoted here.
            for how, kw in (("argv", {}), ("command line", {"cmdline": " ".join(map(quote_arg, ["app"] + args))})):
                with self.subTest(name, how=how):
                    result = self.launch(folder, args, **kw)
                    self.assert_no_dialog(result, 0)
                    self.assertEqual(self.main_args(result), expected)
                    self.assertEqual([r[1] for r in self.calls(result, "NewStringUTF")], expected)

    def test_a_doubled_quote_inside_quotes(self):
        """The command line is split as CommandLineToArgvW splits it, which ends the quotes at a doubled quote
        inside them, where the java command's own parser stays inside."""
        cases = [
            # (the command line behind the program's name, the arguments main gets)
            ('"a""b"', [b'a"b']),
            ('"a""b c"', [b'a"b', b"c"]),
            ('"""a b c"""', [b'"a', b"b", b'c"']),
            ('"a\\"b c"', [b'a"b c']),
        ]
        folder = self.app()
        for tail, expected in cases:
            with self.subTest(tail):
                result = self.launch(folder, cmdline="app.exe " + tail)
                self.assert_no_dialog(result, 0)
                self.assertEqual(self.main_args(result), expected)

    def test_thousands_of_arguments_take_few_local_references(self):
        """Each argument's string is let go once the array holds it: JNI promises a thread 16 local
        references, and a VM may refuse more. (The real JVM grows its table without a word; only the
        stand-in counts.)"""
        args = ["a%d" % n for n in range(2000)]
        result = self.launch(self.app(), args)
        self.assert_no_dialog(result, 0)
        self.assertEqual(self.main_args(result), [arg.encode() for arg in args])
        live, peak = self.calls(result, "refs")[0][1:]
        self.assertLessEqual(int(peak.decode().split("=")[1]), 16, (live, peak))

    def test_launch_sequence(self):
        folder = self.app()
        result = self.launch(folder, ["x"])
        self.assert_no_dialog(result, 0)
        set_field = self.calls(result, "SetStaticBooleanField")
        self.assertEqual([(r.text(0), r.text(1), r.text(2)) for r in set_field],
                         [(SYSTEM_CLASS, "testModeCapable", "0")])
        lookups = [(r.text(0), r.text(1), r.text(2)) for r in self.calls(result, "GetStaticMethodID")]
        self.assertEqual(lookups, [("com/example/Main", "main", MAIN_SIGNATURE)])
        names = [r.name for r in result.records]
        self.assertLess(names.index("SetStaticBooleanField"), names.index("main-args"))
        self.assertEqual(names[-4:], ["DetachCurrentThread", "DestroyJavaVM", "refs", "detach"])
        self.assertEqual(self.calls(result, "DetachCurrentThread")[0].text(0), "none")
        # The VM sees the executable's folder as working directory, and the
        # JVM directory at the front of Path.
        self.assertEqual(self.calls(result, "cwd")[0].text(0), winpath(folder.dir))
        path = self.calls(result, "env")[0].text(1)
        self.assertTrue(path.startswith(winpath(folder.path("jre")) + ";"), path)

    def test_search_path(self):
        """The JVM directory goes in front of Path before the VM is loaded."""
        cases = [
            ("Path unset", None, ""),
            ("Path set", "C:\\one;C:\\two", "C:\\one;C:\\two"),
            ("Path empty", "", ""),
        ]
        for name, value, rest in cases:
            with self.subTest(name):
                folder = self.app()
                result = self.launch(folder, win_env={"Path": value})
                self.assert_no_dialog(result, 0)
                seen = [r.text(1) for r in self.calls(result, "env")]
                self.assertEqual(seen, [winpath(folder.path("jre")) + ";" + rest])

    def test_folders_outside_ascii(self):
        """Start and application folders named in the ANSI code page."""
        parent = os.path.join(self.work, "caf\u00e9 \u20ac")
        os.makedirs(parent, exist_ok=True)
        start = tempfile.mkdtemp(prefix="\u00e9t\u00e9-", dir=self.work)
        folder = self.app(parent=parent)
        result = self.launch(folder, cwd=start)
        self.assert_no_dialog(result, 0)
        self.assertEqual(self.options(result)[0], "-Duser.start.dir=" + winpath(start))
        self.assertEqual(self.calls(result, "cwd")[0].text(0), winpath(folder.dir))
        self.assertEqual([r.text(0) for r in self.calls(result, "load")],
                         [winpath(folder.path("jre", "client", "jvm.dll"))])

    def test_library_choice(self):
        cases = [
            ("client before server", ("client", "server"), "client"),
            ("server alone", ("server",), "server"),
            ("client alone", ("client",), "client"),
        ]
        for name, vm, expected in cases:
            with self.subTest(name):
                folder = self.app(vm=vm)
                result = self.launch(folder)
                self.assert_no_dialog(result, 0)
                loaded = [r.text(0) for r in self.calls(result, "load")]
                self.assertEqual(loaded, [winpath(folder.path("jre", expected, "jvm.dll"))])

    def test_tolerated_lookups(self):
        """Without DEBUG_LAUNCHER a missing system class or field is passed over."""
        cases = [
            ("no system class", {"STANDIN_JVM_NO_CLASS": SYSTEM_CLASS}),
            ("no test mode field", {"STANDIN_JVM_NO_FIELD": "testModeCapable"}),
        ]
        for name, env in cases:
            with self.subTest(name):
                folder = self.app()
                result = self.launch(folder, ["a"], env=env)
                self.assert_no_dialog(result, 0)
                self.assertEqual(self.calls(result, "SetStaticBooleanField"), [])
                self.assertEqual(len(self.calls(result, "ExceptionClear")), 1)
                self.assertEqual(self.main_args(result), [b"a"])

    def test_end_of_the_launch(self):
        """The thread detaches, with what main threw still pending, before the VM is destroyed."""
        thrown = "java/lang/IllegalStateException"
        cases = [
            ("main returns", {}, 0, "none"),
            ("main throws", {"STANDIN_JVM_THROW": thrown}, 1, thrown),
            ("the thread cannot detach", {"STANDIN_JVM_DETACH": "-1"}, 1, "none"),
        ]
        for name, env, status, pending in cases:
            with self.subTest(name):
                result = self.launch(self.app(), env=env)
                self.assert_no_dialog(result, status)
                names = [r.name for r in result.records]
                self.assertEqual(names[names.index("main-args"):][-4:],
                                 ["DetachCurrentThread", "DestroyJavaVM", "refs", "detach"])
                self.assertEqual(self.calls(result, "DetachCurrentThread")[0].text(0), pending)
                for call in ("ExceptionDescribe", "ExceptionClear", "pending", "fault"):
                    self.assertEqual(self.calls(result, call), [])

    def test_placeholder_vm_lines(self):
        """A Vm= line that names no directory leaves Path alone; a later line names the directory."""
        folder = self.app(ini=["Vm=", "Vm=jre"] + self.DEFAULT_INI)
        result = self.launch(folder, win_env={"Path": "C:\\one"})
        self.assert_no_dialog(result, 0)
        self.assertEqual([r.text(1) for r in self.calls(result, "env")], [winpath(folder.path("jre")) + ";C:\\one"])

    def test_manifest(self):
        """The process runs under the manifest the launcher was built with, or under none."""
        folder = self.app()
        result = self.launch(folder)
        self.assert_no_dialog(result, 0)
        seen = {r.text(0): r.text(1) for r in self.calls(result, "manifest")}
        self.assertEqual(seen, manifest_records(CONFIG.get("manifest")))


class WindowsText(LauncherTest):
    """Folders, Path entries and configuration text outside the ANSI code page. Wine takes its code
    page from LANG: C.UTF-8 gives 1252, ja_JP.UTF-8 932 and pl_PL.UTF-8 1250 (setup.sh compiles
    those locales)."""

    WESTERN = {"LANG": "C.UTF-8"}
    JAPANESE = {"LANG": "ja_JP.UTF-8"}
    POLISH = {"LANG": "pl_PL.UTF-8"}

    def loaded(self, result):
        return [r.text(0) for r in self.calls(result, "load")]

    def test_an_application_folder_the_code_page_cannot_spell(self):
        """Relative Vm= and Class-Path= resolve in it, started from another folder."""
        folder = self.app(parent=self.folder("\u0141ukasz \u8868\u793a"))
        result = self.launch(folder, env=self.WESTERN, cwd=self.work)
        self.assert_no_dialog(result, 0)
        self.assertEqual(self.calls(result, "cwd")[0].text(0), winpath(folder.dir))
        self.assertEqual(self.loaded(result), [winpath(folder.path("jre", "client", "jvm.dll"))])
        path = self.calls(result, "env")[0].text(1)
        self.assertTrue(path.startswith(winpath(folder.path("jre")) + ";"), path)
        # The executable's folder reaches the VM by its short name.
        self.assertEqual(self.options(result)[1:],
                         ["-Xmx64m", "-Djava.class.path=lib\\app.jar", "-Dsun.java.command=com.example.Main",
                          self.app_path(folder)])

    def test_messages_show_names_exactly(self):
        parent = self.folder("\u0141\u00f3d\u017a \u8868")
        cases = [
            ("config file", dict(ini=False, name="\u0141\u00f3d\u017a"),
             lambda a: "Cannot open config file \u0141\u00f3d\u017a.ini\n"),
            ("library", dict(vm=()),
             lambda a: "Can't load library jvm.dll with path " + winpath(a.path("jre", "server", "jvm.dll"))),
        ]
        for name, app, text in cases:
            with self.subTest(name):
                folder = self.app(parent=parent, **app)
                self.assert_error(self.launch(folder, env=self.WESTERN), text(folder))

    def test_a_path_entry_the_code_page_cannot_spell_reaches_the_vm(self):
        rest = "C:\\Users\\\u0141ukasz\\bin;C:\\\u8868\\\U0001D11E"
        folder = self.app()
        result = self.launch(folder, env=self.WESTERN, win_env={"Path": rest})
        self.assert_no_dialog(result, 0)
        self.assertEqual([r.text(1) for r in self.calls(result, "env")], [winpath(folder.path("jre")) + ";" + rest])

    def test_configuration_text(self):
        """The file is read in the ANSI code page, or as UTF-8 behind a byte order mark; the
        class path reaches the VM in the ANSI code page and the main class as modified UTF-8."""
        def ini(vm_dir, word, encoding, mark=b""):
            lines = ["Vm=%s\\\\" % vm_dir, "Class-Path=lib\\%s.jar" % word, "Main-Class=com.example.%s" % word]
            return mark + "".join(l + "\r\n" for l in lines).encode(encoding)

        cases = [
            # (name, exe name, JVM folder, word in the class path and main class, .ini bytes, environment)
            ("code page 1252", "app", "caf\u00e9", "Caf\u00e9", "cp1252", b"", self.WESTERN),
            ("code page 1250", "app", "\u0141ukasz", "\u0141", "cp1250", b"", self.POLISH),
            ("UTF-8 with its mark", "app", "\u0141ukasz", "Caf\u00e9", "utf-8", b"\xef\xbb\xbf", self.WESTERN),
            # 0x5C, the backslash, is the second byte of these characters in code page 932.
            ("code page 932", "\u8868\u793a", "\u8868\u30bd", "\u8868", "cp932", b"", self.JAPANESE),
        ]
        for name, exe, vm_dir, word, encoding, mark, env in cases:
            with self.subTest(name):
                folder = self.app(ini=False, vm=(), name=exe)
                folder.write_ini(ini(vm_dir, word, encoding, mark))
                folder.add_vm("client", standin(self.arch), vm_dir=vm_dir)
                result = self.launch(folder, env=env)
                self.assert_no_dialog(result, 0)
                self.assertEqual(self.loaded(result), [winpath(folder.path(vm_dir, "client", "jvm.dll"))])
                option = [r[2] for r in result.records if r.name == "option" and r[2].startswith(b"-Djava.class.path=")][0]
                code_page = {"ja": "cp932", "pl": "cp1250"}.get(env["LANG"][:2], "cp1252")
                self.assertEqual(option, ("-Djava.class.path=lib\\%s.jar" % word).encode(code_page))
                main_class = [r[1] for r in self.calls(result, "FindClass") if r[1].startswith(b"com/example/")]
                self.assertEqual(main_class, [("com/example/" + word).encode("utf-8")])

    def test_the_java_command_option_in_the_code_page(self):
        """The program arguments come as UTF-16 and reach sun.java.command in the ANSI code page. A
        character past U+FFFF comes through as one whole character, which Wine writes as "?" for each
        of its two UTF-16 units; passed on in modified UTF-8 it would be six bytes of no UTF-8."""
        arguments = ["caf\u00e9", "\u0141\u00f3d\u017a", "two words", "\u20ac", "\u8868", "\U0001D11E"]
        cases = [
            ("code page 1252", self.WESTERN, b"caf\xe9 ?\xf3d? two words \x80 ? ??"),
            ("code page 1250", self.POLISH, b"caf\xe9 \xa3\xf3d\x9f two words \x80 ? ??"),
        ]
        folder = self.app()
        for name, env, expected in cases:
            with self.subTest(name):
                result = self.launch(folder, arguments, env=env)
                self.assert_no_dialog(result, 0)
                option = [r[2] for r in result.records if r.name == "option"][-2]
                self.assertEqual(option, b"-Dsun.java.command=com.example.Main " + expected)

    def test_a_start_folder_the_code_page_cannot_spell(self):
        """user.start.dir holds the folder's short name where the volume gives one (Wine's do), and
        otherwise "?" in place of each character the code page lacks."""
        start = self.folder("\u0141ukasz \u8868")
        result = self.launch(self.app(), env=self.WESTERN, cwd=start)
        self.assert_no_dialog(result, 0)
        expected = WINE.short_name(start, env=self.WESTERN)
        if expected == winpath(start):
            expected = winpath(start).replace("\u0141", "?").replace("\u8868", "?")
        self.assertEqual(self.options(result)[0], "-Duser.start.dir=" + expected)

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path


class JavaCommandLine(LauncherTest):
    """What the java command accepts in the .ini: class-path wildcards and the java command's own
    options in Arguments=, as the VM gets them."""

    def test_wildcards_and_options_reach_the_vm_as_java_would_pass_them(self):
        folder = self.app(ini=["Vm=jre\\\\", "Class-Path=lib\\*;lib/*;x.jar", "Main-Class=a.B",
                               "Arguments=--add-opens java.base/java.lang=ALL-UNNAMED -p mods @opts.txt"])
        os.makedirs(folder.path("lib", "sub"))
        os.makedirs(folder.path("lib", "dir.jar"))
        for name in ("b.jar", "a.JAR", "c.txt", "\u0141\u00f3d\u017a.jar", os.path.join("sub", "x.jar")):
            with open(folder.path("lib", name), "wb") as f:
                f.write(b"PK")
        with open(folder.path("opts.txt"), "wb") as f:
            f.write(b"# more options\r\n\"-Dtitle=My App\" --add-modules java.sql\r\n")
        result, events = self.traced(folder, env=WindowsText.WESTERN)
        self.assert_no_dialog(result, 0)
        jars = "lib{0}a.JAR;lib{0}b.jar;lib{0}?\u00f3d?.jar"
        self.assertEqual(self.options(result)[1:],
                         ["--add-opens=java.base/java.lang=ALL-UNNAMED", "--module-path=mods", "-Dtitle=My App",
                          "--add-modules=java.sql",
                          "-Djava.class.path=" + jars.format("\\") + ";" + jars.format("/") + ";x.jar",
                          "-Dsun.java.command=a.B", self.app_path(folder)])
        self.assert_event(r"class path wildcard lib\\\*: 3 jars, lib\\a\.JAR, lib\\b\.jar, lib\\\u0141\u00f3d\u017a\.jar",
                          events)
        self.assert_event(r"hint: VM option 6 is written .*, but code page 1252, in which the VM reads its options, "
                          r"has no \u0141\u017a: the VM gets \"\?\" for each", events)

    def test_an_option_only_the_java_command_acts_on_has_its_message(self):
        folder = self.app(ini=["Vm=jre\\\\", "Arguments=-Xmx64m -version", "Main-Class=a.B"])
        result = self.launch(folder)
        self.assert_error(result, "Option -version is one the java command acts on, not the VM\n")
        self.assertEqual(self.calls(result, "JNI_CreateJavaVM"), [])

    def test_a_module_and_its_class_run_in_place_of_main_class(self):
        """What follows -m's value goes to main, in front of the command line's arguments. The stand-in
        has no LauncherHelper, whose further work the trace then says is left undone."""
        folder = self.app(ini=["Vm=jre\\\\", "Class-Path=lib\\app.jar", "Main-Class=a.B",
                               "Arguments=-Xmx64m -p mods -m app/com.ex.Main first"])
        result, events = self.traced(folder, args=["second"],
                                     env={"STANDIN_JVM_NO_CLASS": "sun/launcher/LauncherHelper"})
        self.assert_no_dialog(result, 0)
        self.assertEqual(self.options(result)[1:],
                         ["-Xmx64m", "--module-path=mods", "-Djdk.module.main=app", "-Djava.class.path=lib\\app.jar",
                          "-Dsun.java.command=app/com.ex.Main first second", self.app_path(folder)])
        self.assertIn(b"com/ex/Main", [r[1] for r in self.calls(result, "FindClass")])
        self.assertEqual(self.main_args(result), [b"first", b"second"])
        self.assert_event(r"the JDK has no sun\.launcher\.LauncherHelper\.checkAndLoadMain: .*", events)


class FoldersTheSystemRewrites(LauncherTest):
    """The launcher reads the .ini of its own folder and loads that folder's VM, also where Win32 path
    handling would rewrite the folder's name into another folder's, which holds a decoy .ini and VM."""

    def plant_decoy(self, path):
        os.makedirs(os.path.join(path, "decoy", "client"), exist_ok=True)
        shutil.copy(standin(self.arch), os.path.join(path, "decoy", "client", "jvm.dll"))
        with open(os.path.join(path, "app.ini"), "wb") as f:
            f.write(b"Vm=decoy\\\\\r\nMain-Class=com.example.Decoy\r\n")

    def assert_own_folder(self, result, events, folder, folder_name):
        """folder_name: the launcher's folder as Windows names it, with its separator."""
        self.assert_no_dialog(result, 0)
        self.assertEqual(self.calls(result, "cwd")[0].text(0),
                         folder_name if folder_name.endswith(":\\") else folder_name[:-1])
        self.assertEqual([r.text(0) for r in self.calls(result, "load")], [folder_name + "jre\\client\\jvm.dll"])
        self.assertIn(b"com/example/Main", [r[1] for r in self.calls(result, "FindClass")])
        self.assert_event(r"config file %s: %d bytes, read in code page 1252" % (
            re.escape(folder_name + "app.ini"), os.path.getsize(folder.path("app.ini"))), events)

    def test_an_executable_at_a_drive_root(self):
        """Y:\\app.exe started from Y:\\sub: "Y:" alone would mean the current folder of drive Y."""
        folder = self.app(parent=tempfile.mkdtemp(prefix="drive-", dir=self.work), folder_name="root")
        self.plant_decoy(folder.path("sub"))
        drive = os.path.join(WINE.env["WINEPREFIX"], "dosdevices", "y:")
        os.symlink(folder.dir, drive)
        self.addCleanup(os.unlink, drive)
        result, events = self.traced(folder, program="Y:\\app.exe", start=folder.path("sub"), cwd="Y:\\sub")
        self.assert_own_folder(result, events, folder, "Y:\\")
        self.assert_event(r"executable: Y:\\app\.exe", events)

    def test_a_folder_name_that_ends_in_a_blank_or_a_dot(self):
        """Win32 path handling drops the blanks and dots that end a path's last name. (Wine starts no
        program from a folder whose name ends in a dot, so the dot stands inside.)"""
        for name in ("MyApp ", "MyApp . "):
            with self.subTest(repr(name)):
                parent = tempfile.mkdtemp(prefix="trim-", dir=self.work)
                folder = self.app(parent=parent, folder_name=name)
                self.plant_decoy(os.path.join(parent, "MyApp"))
                result, events = self.traced(folder)
                self.assert_own_folder(result, events, folder, winpath(folder.dir) + "\\")

    def test_a_jvm_directory_whose_name_holds_the_path_separator(self):
        """The loader finds the libraries beside the client and server folders (as a JRE keeps its C
        runtime) although Path splits the folder's name at its ";"; Path stays as the launcher builds it."""
        cases = [
            # name, the DLLs the JVM directory holds
            ("one import", ["missing_runtime"]),
            ("an import that imports a second DLL of the folder", ["chained/missing_runtime", "runtime_helper"]),
        ]
        for name, dlls in cases:
            with self.subTest(name):
                folder = self.app(parent=tempfile.mkdtemp(prefix="semicolon-", dir=self.work), folder_name="My;App",
                                  vm=("server",), library=standin(self.arch, "missing_import"))
                for dll in dlls:
                    shutil.copy(standin(self.arch, dll), folder.path("jre"))
                result = self.launch(folder, win_env={"Path": "C:\\one"})
                self.assert_no_dialog(result, 0)
                self.assertEqual([r.text(0) for r in self.calls(result, "load")],
                                 [winpath(folder.path("jre", "server", "jvm.dll"))])
                self.assertEqual([r.text(1) for r in self.calls(result, "env")], [winpath(folder.path("jre")) + ";C:\\one"])


class LibrarySearch(LauncherTest):
    """A DLL that jvm.dll imports, or one of those, comes from the JRE when the JRE ships it and else from the
    system folder, although the system's search looks beside the executable first, and the system folder
    before Path: the bench puts a decoy of the same name there, whose DllMain fails."""

    def system_folder(self):
        """The folder GetSystemDirectoryW names in the bench's private prefix, for this launcher's machine."""
        windows = os.path.join(WINE.env["WINEPREFIX"], "drive_c", "windows")
        return os.path.join(windows, "syswow64" if self.arch == "i686" else "system32")

    def test_a_dll_beside_the_executable_or_in_the_system_folder_does_not_replace_the_jres(self):
        cases = [
            # name, the DLLs the JVM directory holds, the decoys by their names beside the executable (exe) or
            # in the system folder (system)
            ("the C runtime", ["missing_runtime"], [("exe", "missing_runtime.dll")]),
            ("the C runtime and the DLL it imports", ["chained/missing_runtime", "runtime_helper"],
             [("exe", "missing_runtime.dll"), ("exe", "runtime_helper.dll")]),
            ("a system DLL that a DLL of the JRE imports", ["chained/missing_runtime", "runtime_helper"],
             [("exe", "winmm.dll")]),
            # An older C runtime in System32 must not win over the JRE's own.
            ("the C runtime, an older copy in the system folder", ["missing_runtime"],
             [("system", "missing_runtime.dll")]),
            ("the DLL the C runtime imports, an older copy in the system folder",
             ["chained/missing_runtime", "runtime_helper"], [("system", "runtime_helper.dll")]),
        ]
        for name, dlls, decoys in cases:
            with self.subTest(name):
                folder = self.app(vm=("server",), library=standin(self.arch, "missing_import"))
                for dll in dlls:
                    shutil.copy(standin(self.arch, dll), folder.path("jre"))
                planted = [os.path.join(folder.dir if where == "exe" else self.system_folder(), decoy)
                           for where, decoy in decoys]
                try:
                    for path in planted:
                        self.assertFalse(os.path.exists(path), path)
                        shutil.copy(standin(self.arch, "decoy/missing_runtime"), path)
                    # Wine takes its own system DLLs before a file of the same name unless told otherwise, as
                    # Windows does not.
                    result, events = self.traced(folder, env={"WINEDLLOVERRIDES": "winmm=n,b"})
                finally:
                    for path in planted:
                        if os.path.exists(path):
                            os.unlink(path)
                self.assert_no_dialog(result, 0)
                server = winpath(folder.path("jre", "server", "jvm.dll"))
                self.assertEqual([r.text(0) for r in self.calls(result, "load")], [server])
                self.assert_event(r"library %s: loaded" % re.escape(server), events)

    def test_a_dll_of_the_start_folder_is_not_loaded(self):
        """With Working-Directory=%STARTDIR% the working directory is the user's start folder, which the
        system's search would take a DLL from before Path: one that jvm.dll imports and that only that folder
        holds is not loaded. The JRE's own DLLs still are, from the JVM directory on Path."""
        for name, in_jre in (("only the start folder holds it", False), ("the JRE holds it too", True)):
            with self.subTest(name):
                folder = self.app(ini=self.DEFAULT_INI + ["Working-Directory=%STARTDIR%"], vm=("server",),
                                  library=standin(self.arch, "missing_import"))
                start = tempfile.mkdtemp(prefix="start-", dir=self.work)
                shutil.copy(standin(self.arch, "missing_runtime"), start)
                if in_jre:
                    shutil.copy(standin(self.arch, "missing_runtime"), folder.path("jre"))
                result, events = self.traced(folder, start=start)
                server = winpath(folder.path("jre", "server", "jvm.dll"))
                if in_jre:
                    self.assert_no_dialog(result, 0)
                    self.assertEqual([r.text(0) for r in self.calls(result, "load")], [server])
                else:
                    self.assert_error(result, "Can't load library jvm.dll with path " + server)


class DryRun(LauncherTest):
    """LAUNCHER_DRY_RUN: the VM is created, the test-mode flag cleared and main found, then the VM is
    destroyed and main never called; the one line of success goes where the user can read it."""

    LINE = "Dry run: the VM was created and com.example.Main.main found; the application was not run"

    def test_the_line_goes_to_standard_error_the_trace_or_else_a_box(self):
        cases = [
            # (name, the child's output (False: none), traced, the box's text or None)
            ("standard error to a file", None, False, None),
            ("standard error to a file, traced", None, True, None),
            ("nowhere, traced: the trace alone", False, True, None),
            ("nowhere, no trace: a box", False, False, self.LINE + "\n"),
        ]
        for name, output, traced, box in cases:
            with self.subTest(name):
                folder = self.app()
                env = {"LAUNCHER_DRY_RUN": "1"}
                if traced:
                    result, events = self.traced(folder, env=env, output=output)
                    self.assertIn(self.LINE, events)
                else:
                    result = self.launch(folder, ["x"], env=env, output=output)
                self.assert_clean(result)
                self.assertEqual([(d["title"], d["text"]) for d in result.dialogs], [("Launcher", box)] if box else [],
                                 result.describe())
                self.assertEqual(result.exit_code, 0, result.describe())
                if output is None:
                    self.assertEqual(result.child_stderr, (self.LINE + "\r\n").encode())
                names = [r.name for r in result.records]
                self.assertEqual([(r.text(0), r.text(1)) for r in self.calls(result, "SetStaticBooleanField")],
                                 [(SYSTEM_CLASS, "testModeCapable")])
                # The main class is loaded without being initialized, and main found by reflection.
                self.assertEqual([(r.text(0), r.text(1)) for r in self.calls(result, "GetStaticMethodID")],
                                 [("java/lang/ClassLoader", "getSystemClassLoader"), ("java/lang/Class", "forName")])
                self.assertEqual([("com/example/Main", "initialize=0")],
                                 [(r.text(2), r.text(3)) for r in self.calls(result, "CallStaticObjectMethodV")
                                  if r.text(1) == "forName"])
                self.assertNotIn("com/example/Main", [r.text(0) for r in self.calls(result, "FindClass")])
                self.assertNotIn("main-args", names)
                self.assertEqual(names[-4:], ["DetachCurrentThread", "DestroyJavaVM", "refs", "detach"])


    def test_a_failure_goes_to_standard_error_or_else_a_box(self):
        text = "Error finding main class com/example/Main\n"
        for output, box in ((None, False), (False, True)):
            with self.subTest(box=box):
                folder = self.app()
                result = self.launch(folder, env={"LAUNCHER_DRY_RUN": "1", "STANDIN_JVM_NO_CLASS": "com/example/Main"},
                                     output=output)
                if box:
                    self.assert_error(result, text)
                else:
                    self.assert_no_dialog(result, 1)
                    self.assertEqual(b"Error: " + text.encode().rstrip(b"\n") + b"\r\n", result.child_stderr)


class CheckAgreesWithTheLauncher(LauncherTest):
    """Folders that only Windows' rules start or refuse, given to the packaging check (launcher-check-app,
    built for this machine, reading the folder as Windows will) and to the launcher's own dry run."""

    def place(self, folder, path, library):
        os.makedirs(os.path.dirname(folder.path(*path)), exist_ok=True)
        shutil.copy(library, folder.path(*path))

    def test_each_folder_gets_the_same_answer_from_the_check_and_the_launcher(self):
        if not CONFIG.get("check_app"):
            self.skipTest("no --check-app")
        main = "Main-Class=com.example.Main"
        own, other = standin(self.arch), standin(other_arch(self.arch))
        cases = [
            # (name, .ini bytes, libraries placed, what the check says (None: it passes), the launcher's
            # standard error (None: its dry run passes))
            ("names of another case", ("Vm=JRE\\\\\r\n" + main + "\r\n").encode(),
             [(("jre", "Server", "JVM.DLL"), own)], None, None),
            ("a class-path jar named in another case", ("Vm=jre\\\\\r\nClass-Path=Lib\\App.jar\r\n" + main + "\r\n").encode(),
             [(("jre", "client", "jvm.dll"), own), (("lib", "app.jar"), own)], None, None),
            ("another machine's client library gives way to the server one", ("Vm=jre\\\\\r\n" + main + "\r\n").encode(),
             [(("jre", "client", "jvm.dll"), other), (("jre", "server", "jvm.dll"), own)], None, None),
            ("a jvm.dll without JNI_CreateJavaVM", ("Vm=jre\\\\\r\n" + main + "\r\n").encode(),
             [(("jre", "client", "jvm.dll"), standin(self.arch, "nojvm_export"))],
             "jre/client/jvm.dll does not export JNI_CreateJavaVM", "Error: Can't find JNI_CreateJavaVM"),
            ("an .ini in code page 1252 naming a folder outside ASCII", ("Vm=jr\u00e9\\\\\r\n" + main + "\r\n").encode("cp1252"),
             [(("jr\u00e9", "client", "jvm.dll"), own)], None, None),
            ("an .ini in UTF-8 without its mark: read in code page 1252", ("Vm=jr\u00e9\\\\\r\n" + main + "\r\n").encode(),
             [(("jr\u00e9", "client", "jvm.dll"), own)], "is not in the application folder", "Error: Can't load library jvm.dll"),
        ]
        machine = {"i686": "x86", "x86_64": "x86-64"}[self.arch]
        for name, ini, libraries, check_says, launcher_says in cases:
            with self.subTest(name):
                folder = self.app(ini=ini, vm=())
                for path, library in libraries:
                    self.place(folder, path, library)
                checked = subprocess.run([CONFIG["check_app"], folder.dir, folder.path("app.ini"), "windows", machine],
                                         capture_output=True, timeout=60)
                self.assertEqual(0 if check_says is None else 1, checked.returncode, checked.stderr)
                if check_says:
                    self.assertIn(check_says.encode(), checked.stderr)
                result = self.launch(folder, env=dict(WindowsText.WESTERN, LAUNCHER_DRY_RUN="1"))
                self.assert_no_dialog(result, 0 if launcher_says is None else 1)
                if launcher_says:
                    self.assertIn(launcher_says.encode(), result.child_stderr)


class RestartExitCode(LauncherTest):
    """Restart-Exit-Code=: each start again is the same executable with the same arguments, in the same
    start folder, with the Path it was started with; the stand-in ends every start alike, so the bound
    ends the loop, and the first launch ends with the status of the last."""

    def setUp(self):
        super().setUp()
        # The bench runs 32-bit Wine under qemu-user, where a 32-bit process cannot start another
        # (seen: CreateProcessW fails), presumably as the loader's exec of itself reaches the host
        # kernel, which runs no 32-bit code. The 64-bit exe runs the same source.
        if self.arch != "x86_64":
            self.skipTest("a 32-bit process under this bench's qemu-user cannot start a process; the win64 exe runs these")

    def test_an_application_that_keeps_ending_with_the_status_comes_back_until_the_bound(self):
        cases = [
            # (name, the key's status, the stand-in's ending, the status of the whole, starts)
            ("System.exit with the status", "42", {"STANDIN_JVM_EXIT": "42"}, 42, 6),
            ("an exception out of main, for status 1", "1", {"STANDIN_JVM_THROW": "java/lang/IllegalStateException"}, 1, 6),
            ("another status", "9", {"STANDIN_JVM_EXIT": "42"}, 42, 1),
        ]
        for name, key, ending, status, starts in cases:
            with self.subTest(name):
                folder = self.app(ini=self.DEFAULT_INI + ["Restart-Exit-Code=" + key])
                start = tempfile.mkdtemp(prefix="start-", dir=self.work)
                result = self.launch(folder, ["a b", "x"], env=ending, cwd=start)
                self.assert_no_dialog(result, status)
                self.assertEqual([r.text(0) for r in self.calls(result, "cwd")], [winpath(folder.dir)] * starts)
                self.assertEqual([o for o in self.options(result) if o.startswith("-Duser.start.dir=")],
                                 ["-Duser.start.dir=" + winpath(start)] * starts)
                self.assertEqual(self.main_args(result), [b"a b", b"x"] * starts)
                paths = [r.text(1) for r in self.calls(result, "env") if r.text(0) == "Path"]
                self.assertEqual(len(set(paths)), 1, paths)
                self.assertEqual(len(paths), starts)

    def test_a_failure_in_a_run_is_one_message_and_no_start_again(self):
        # A failure ends a run with status 1 after its message, which is no end of the application's: the
        # launch that waits starts no other run, even when Restart-Exit-Code= names 1, and shows nothing.
        for name, env, text in (("VM creation fails", {"STANDIN_JVM_CREATE": "-1"}, "Error creating VM\n"),
                                ("no main class", {"STANDIN_JVM_NO_CLASS": "com/example/Main"},
                                 "Error finding main class com/example/Main\n")):
            with self.subTest(name):
                result = self.launch(self.app(ini=self.DEFAULT_INI + ["Restart-Exit-Code=1"]), env=env, own_runs=True)
                self.assert_error(result, text)
                self.assertEqual(1, len(self.calls(result, "startup-info")), result.describe())

    def test_the_launch_that_waits_holds_no_vm_and_each_run_gets_the_standard_handles(self):
        # runbox starts the launcher with STARTF_USESTDHANDLES, no standard input and standard output to
        # a file: each start again must be given the same, a missing input missing, or (Windows 8 and
        # later) its output no longer reaches the file. Wine copies the handles whatever the flags, so
        # the stand-in's record of GetStartupInfoW tells.
        # The launch started is not the application's process: it loads no VM and starts each run, which
        # has ended before the next one starts.
        folder = self.app(ini=self.DEFAULT_INI + ["Restart-Exit-Code=42"])
        start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        result = self.launch(folder, env={"STANDIN_JVM_EXIT": "42", "STANDIN_JVM_STDOUT": "a run", "TRACE_LAUNCHER": "trace.txt"},
                             cwd=start)
        self.assert_no_dialog(result, 42)
        self.assertEqual([r.text(0) for r in self.calls(result, "startup-info")], ["std-handles"] * 6)
        self.assertEqual(b"a run\r\n" * 6, result.child_stdout)
        with open(os.path.join(start, "trace.txt"), "rb") as f:
            lines = [re.match(r" +\d+ ms  \[(\d+)\]  (.*)", line) for line in f.read().decode("utf-8").splitlines()]
        pids = lambda text: [m.group(1) for m in lines if m and text in m.group(2)]
        waiter = pids("this launch runs the application as a process of its own")
        self.assertEqual(1, len(waiter))
        self.assertEqual(waiter * 5, pids(", which Restart-Exit-Code= names: starting "))
        runs = pids("the VM ends the process (exit hook)")
        self.assertEqual(6, len(set(runs) - set(waiter)), lines)
        self.assertEqual(6, len(pids("JNI_CreateJavaVM returned")))
        self.assertNotIn(waiter[0], pids("JNI_CreateJavaVM returned"))

    def test_with_one_instance_per_user_each_start_again_is_a_first_instance(self):
        folder = self.app(ini=self.DEFAULT_INI + ["Single-Instance=com.example.Main.anotherStart", "Restart-Exit-Code=42"])
        result, events = self.traced(folder, env={"STANDIN_JVM_EXIT": "42"})
        self.assert_no_dialog(result, 42)
        # Had the ending instance kept its pipe, a start again would have handed its arguments over.
        self.assertEqual(6, len([e for e in events if e.startswith("single instance: the first instance")]), events)
        self.assertEqual(6, len(self.calls(result, "main-args")))


class ExceptionFromMain(LauncherTest):
    """An exception that escapes main: where standard error leads somewhere, the VM's stack trace there is
    all; with nowhere to show it (started from the desktop), one box names the exception, as the stack
    trace's first line does. A console the launcher attaches to cannot be had here: under Wine a GUI
    program shares its parent's console, one without a window, and AttachConsole fails."""

    THROWN = "java/lang/IllegalStateException"

    def test_a_box_only_where_standard_error_leads_nowhere(self):
        prefix = 'Exception in thread "main" '
        long_message = "x" * 980
        cases = [
            # (name, STANDIN_JVM_THROW, the child's output (False: none), the box's text or None)
            ("standard error to a file", self.THROWN, None, None),
            ("nowhere, an exception without a message", self.THROWN, False, prefix + "java.lang.IllegalStateException"),
            ("nowhere, an exception with a message", "java/lang/UnsupportedOperationException:Java 17 is not supported",
             False, prefix + "java.lang.UnsupportedOperationException: Java 17 is not supported"),
            ("nowhere, a message past the limit", self.THROWN + ":" + long_message, False,
             (prefix + "java.lang.IllegalStateException: " + long_message)[:1023]),
        ]
        live_refs = []
        for name, thrown, output, box in cases:
            with self.subTest(name):
                result = self.launch(self.app(), env={"STANDIN_JVM_THROW": thrown}, output=output)
                if box:
                    self.assert_error(result, box)
                else:
                    self.assert_no_dialog(result, 1)
                # Read and thrown again: still pending when the thread detaches, for its uncaught-exception
                # handling.
                self.assertEqual([r.text(0) for r in self.calls(result, "DetachCurrentThread")], [thrown.split(":")[0]])
                self.assertEqual(bool(box), any(r.name in TRACE_ONLY_CALLS for r in result.records))
                # Every reference taken to read it is dropped again.
                live_refs.append([r.text(0) for r in self.calls(result, "refs")])
                self.assertEqual(live_refs[0], live_refs[-1])

    def test_the_box_comes_after_the_threads_own_handling_and_before_the_vm_waits_for_its_threads(self):
        """The stand-in's log and the trace in one file show the order."""
        start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        env = {"STANDIN_JVM_THROW": self.THROWN, "STANDIN_JVM_LOG": winpath(os.path.join(start, "trace.txt"))}
        result, events = self.traced(self.app(), env=env, start=start, output=False)
        text = 'Exception in thread "main" java.lang.IllegalStateException'
        self.assert_error(result, text)
        self.assertEqual(["main threw java.lang.IllegalStateException", "DetachCurrentThread\t%s\t0" % self.THROWN,
                          "message: " + text, "DestroyJavaVM", "exit status 1"],
                         [e for e in events if e.startswith(("main threw", "DetachCurrentThread\t", "message: ",
                                                             "DestroyJavaVM", "exit status"))])


# The JNI functions the launcher calls only to read an exception: for its trace, and for the box of an
# exception that escapes main when standard error leads nowhere.
TRACE_ONLY_CALLS = ("ExceptionOccurred", "GetObjectClass", "GetMethodID", "CallObjectMethod", "CallObjectMethodV",
                    "CallObjectMethodA", "GetStringUTFChars", "ReleaseStringUTFChars", "Throw")
MACHINE_NAMES = {"i686": "x86", "x86_64": "x86-64"}
BITS = {"i686": 32, "x86_64": 64}


class Trace(LauncherTest):
    """The launch trace: the system's reasons for a library that does not load, and no change to the launch."""

    def test_a_library_that_does_not_load_says_why(self):
        other = other_arch(self.arch)
        cases = [
            ("the other word size's jvm.dll", standin(other),
             r"error 193: .+; %s library, %d-bit launcher" % (MACHINE_NAMES[other], BITS[self.arch])),
            ("a jvm.dll whose C runtime is missing", standin(self.arch, "missing_import"),
             r"error 126: .+; its import table names DLLs that cannot be loaded: missing_runtime.dll"),
        ]
        for name, library, reason in cases:
            with self.subTest(name):
                folder = self.app(vm=("server",), library=library)
                result, events = self.traced(folder)
                server = winpath(folder.path("jre", "server", "jvm.dll"))
                self.assert_error(result, "Can't load library jvm.dll with path " + server)
                self.assert_event(r"library %s: not loaded: error 126: .+" % re.escape(
                    winpath(folder.path("jre", "client", "jvm.dll"))), events)
                self.assert_event(r"library %s: not loaded: %s" % (re.escape(server), reason), events)
                self.assertEqual("message: Can't load library jvm.dll with path " + server, events[-1])

    def test_utf8_without_its_mark_gets_a_hint(self):
        lines = ["Vm=jre\\\\", "Class-Path=lib\\caf\u00e9.jar", "Main-Class=com.example.Main"]
        cases = [
            ("UTF-8 without its mark", "".join(l + "\r\n" for l in lines).encode("utf-8"), "in code page 1252", True),
            ("UTF-8 with its mark", b"\xef\xbb\xbf" + "".join(l + "\r\n" for l in lines).encode("utf-8"),
             "as UTF-8 with its mark", False),
            ("code page 1252", "".join(l + "\r\n" for l in lines).encode("cp1252"), "in code page 1252", False),
        ]
        for name, data, reading, hinted in cases:
            with self.subTest(name):
                folder = self.app(ini=data)
                result, events = self.traced(folder, env={"LANG": "C.UTF-8"})
                self.assert_no_dialog(result, 0)
                self.assert_event(r"config file %s: %d bytes, read %s" % (
                    re.escape(winpath(folder.path("app.ini"))), len(data), reading), events)
                hints = [e for e in events if e.startswith("hint: the file's text outside ASCII is UTF-8")]
                self.assertEqual(hinted, bool(hints), "\n".join(events))

    def test_a_trace_that_cannot_be_opened_goes_to_standard_error(self):
        folder = self.app()
        missing = winpath(os.path.join(self.work, "missing", "trace.txt"))
        result, events = self.traced(folder, trace=missing)
        self.assert_no_dialog(result, 0)
        self.assertEqual([], events)
        lines = result.child_stderr.decode("utf-8").splitlines()
        self.assertTrue(lines and lines[0].startswith("==== launcher trace, "), result.describe())
        self.assertEqual(["the trace file %s cannot be opened; tracing to standard error" % missing, "exit status 0"],
                         [re.sub(r"^ +\d+ ms  \[\d+\]  ", "", line) for line in (lines[1], lines[-1])])

    def test_a_file_that_is_not_a_trace_is_left_unchanged(self):
        """Named the launcher's own .ini (without a last line end, where a trace would run into the next key),
        its jvm.dll or a document, the trace leaves each byte as it was and goes to standard error."""
        cases = [
            # name, the file in the application folder, its bytes (None: as the folder has it)
            ("the launcher's own .ini", "app.ini", None),
            ("the VM library", "jre\\client\\jvm.dll", None),
            ("a document", "notes.txt", "Notes \u00e9\r\n".encode("utf-8")),
        ]
        for name, file_name, data in cases:
            with self.subTest(name):
                folder = self.app(ini="".join(l + "\r\n" for l in self.DEFAULT_INI).rstrip("\r\n").encode("cp1252"))
                path = folder.path(*file_name.split("\\"))
                if data is not None:
                    with open(path, "wb") as f:
                        f.write(data)
                with open(path, "rb") as f:
                    before = f.read()
                result = self.launch(folder, env={"TRACE_LAUNCHER": winpath(path)})
                self.assert_no_dialog(result, 0)
                with open(path, "rb") as f:
                    self.assertEqual(before, f.read())
                lines = result.child_output.decode("utf-8").splitlines()
                self.assertTrue(lines and lines[0].startswith("==== launcher trace, "), result.describe())
                self.assertEqual(["the trace file %s is not a trace (it does not begin with \"==== launcher trace, \") and "
                                  "is left unchanged; tracing to standard error" % winpath(path), "exit status 0"],
                                 [re.sub(r"^ +\d+ ms  \[\d+\]  ", "", line) for line in (lines[1], lines[-1])])

    def test_a_config_file_that_cannot_be_opened_is_named_with_the_reason(self):
        """The message names the file as always; the trace its full path and the system's reason."""
        cases = [
            # name, makes the obstacle in the folder, the system's error
            ("no file", lambda folder: None, 2),
            ("a folder in its place", lambda folder: os.makedirs(folder.path("app.ini")), 5),
        ]
        for name, make, error in cases:
            with self.subTest(name):
                folder = self.app(ini=False)
                make(folder)
                result, events = self.traced(folder)
                self.assert_error(result, "Cannot open config file app.ini\n")
                self.assert_event(r"config file %s cannot be opened: error %d: .+" % (
                    re.escape(winpath(folder.path("app.ini"))), error), events)

    def test_a_trace_file_named_outside_the_code_page(self):
        name = "trace \u0141\u00f3d\u017a \u8868.txt"
        result, events = self.traced(self.app(), trace=name)
        self.assert_no_dialog(result, 0)
        self.assert_event(r"exit status 0", events)

    def test_the_trace_reads_exceptions_without_changing_the_calls_of_the_launch(self):
        thrown = "java/lang/IllegalStateException"
        cases = [
            ("main throws", {"STANDIN_JVM_THROW": thrown}, 1, None, r"main threw java.lang.IllegalStateException"),
            ("no main class", {"STANDIN_JVM_NO_CLASS": "com/example/Main"}, 1,
             "Error finding main class com/example/Main\n",
             r"loading the main class com/example/Main failed: java.lang.NoClassDefFoundError"),
            ("no main method", {"STANDIN_JVM_NO_METHOD": "main"}, 1,
             "Error finding static main method for class com/example/Main\n",
             r"finding static void main\(String\[\]\) in com/example/Main failed: java.lang.NoSuchMethodError"),
            ("main returns", {}, 0, None, r"main returned"),
        ]
        for name, env, status, message, event in cases:
            with self.subTest(name):
                folder = self.app()
                start = tempfile.mkdtemp(prefix="start-", dir=self.work)
                off = self.launch(folder, env=env, cwd=start)
                on, events = self.traced(folder, env=env, start=start)
                for result in (off, on):
                    if message:
                        self.assert_error(result, message)
                    else:
                        self.assert_no_dialog(result, status)
                self.assert_event(event, events)
                # Standard error leads to a file here: without the trace, no box and nothing read.
                self.assertEqual([], [r.name for r in off.records if r.name in TRACE_ONLY_CALLS])
                self.assertEqual(name != "main returns", any(r.name in TRACE_ONLY_CALLS for r in on.records))
                # Apart from reading the exception (with the checks and clearing a read needs, and the
                # references it takes and drops) and the trace's own hooks in front of the options, the same calls
                # with the same values.
                launch_calls = lambda result: [(r.name, r[2]) if r.name == "option" else r for r in result.records
                                               if r.name not in TRACE_ONLY_CALLS + ("ExceptionCheck", "ExceptionClear",
                                                                                    "DeleteLocalRef", "refs", "hook",
                                                                                    "JNI_CreateJavaVM")]
                self.assertEqual(launch_calls(off), launch_calls(on))
                # Every reference the reading took is dropped again.
                self.assertEqual([r.text(0) for r in self.calls(off, "refs")], [r.text(0) for r in self.calls(on, "refs")])
                # What main threw is still pending when the thread detaches, for its uncaught-exception handling.
                self.assertEqual([r.text(0) for r in self.calls(off, "DetachCurrentThread")],
                                 [r.text(0) for r in self.calls(on, "DetachCurrentThread")])

    def test_an_import_built_for_another_machine_is_named(self):
        """Error 126 for a jvm.dll whose C runtime is found but built for the other machine: in the JVM
        directory, whose name the search path cannot hold, or by the system's search, in a Path folder."""
        other = other_arch(self.arch)
        cases = [
            # name, parent folder, the application folder's name, where the other machine's DLL lies, Path
            ("in a JVM directory with a \";\"", "semicolon-", "My;App", lambda folder, elsewhere: folder.path("jre"), None),
            ("in a folder of Path", "path-", None, lambda folder, elsewhere: elsewhere,
             lambda elsewhere: winpath(elsewhere) + ";C:\\windows\\system32;C:\\windows"),
        ]
        for name, prefix, folder_name, where, path in cases:
            with self.subTest(name):
                parent = tempfile.mkdtemp(prefix=prefix, dir=self.work)
                elsewhere = os.path.join(parent, "elsewhere")
                os.makedirs(elsewhere)
                folder = self.app(parent=parent, folder_name=folder_name, vm=("server",),
                                  library=standin(self.arch, "missing_import"))
                shutil.copy(standin(other, "missing_runtime"), where(folder, elsewhere))
                result, events = self.traced(folder, win_env={"Path": path(elsewhere)} if path else None)
                server = winpath(folder.path("jre", "server", "jvm.dll"))
                self.assert_error(result, "Can't load library jvm.dll with path " + server)
                self.assert_event(r"library %s: not loaded: error 126: .+; its import table names DLLs found built for "
                                  r"another machine than the %d-bit launcher: missing_runtime\.dll \(%s\)" % (
                                      re.escape(server), BITS[self.arch], re.escape(MACHINE_NAMES[other])), events)

    def test_options_are_traced_as_the_vm_gets_them(self):
        """From a UTF-8 file, characters code page 1252 lacks reach the VM as "?": the trace shows that, and
        says which characters were lost."""
        lines = ["Vm=jre\\\\", "Class-Path=lib\u03a9\\app.jar", "Arguments=-Dgreeting=\u03a9\u4e2d\u03a9 -Dplain=caf\u00e9",
                 "Main-Class=com.example.Main"]
        folder = self.app(ini=b"\xef\xbb\xbf" + "".join(l + "\r\n" for l in lines).encode("utf-8"))
        os.makedirs(folder.path("lib\u03a9"))
        with open(folder.path("lib\u03a9", "app.jar"), "wb"):
            pass
        result, events = self.traced(folder, env={"LANG": "C.UTF-8"})
        self.assert_no_dialog(result, 0)
        self.assertEqual([r[2] for r in result.records if r.name == "option"][1:],
                         [b"-Dgreeting=???", b"-Dplain=caf\xe9", b"-Djava.class.path=lib?\\app.jar",
                          b"-Dsun.java.command=com.example.Main", self.app_path(folder).encode(ANSI)])
        vm_events = [e for e in events if e.startswith(("VM option ", "hint: VM option ", "hint: the class path"))][1:]
        self.assertEqual(vm_events, [
            "VM option 2: -Dgreeting=???",
            "hint: VM option 2 is written -Dgreeting=\u03a9\u4e2d\u03a9, but code page 1252, in which the VM reads its "
            "options, has no \u03a9\u4e2d: the VM gets \"?\" for each",
            "VM option 3: -Dplain=caf\u00e9",
            "VM option 4: -Djava.class.path=lib?\\app.jar",
            "hint: VM option 4 is written -Djava.class.path=lib\u03a9\\app.jar, but code page 1252, in which the VM reads "
            "its options, has no \u03a9: the VM gets \"?\" for each",
            "VM option 5: -Dsun.java.command=com.example.Main",
            "VM option 6: " + self.app_path(folder),
            "hint: the class path entry lib?\\app.jar does not exist",
        ])

    def test_a_utf16_file_is_named_in_the_trace(self):
        """Notepad's "Unicode": the message stays, and the trace says how to save the file."""
        data = "\ufeff" + "".join(l + "\r\n" for l in self.DEFAULT_INI)
        folder = self.app(ini=data.encode("utf-16-le"))
        result, events = self.traced(folder)
        self.assert_error(result, "No class name specified\n")
        self.assert_event(r"hint: the file is UTF-16 .+ save it in the ANSI code page .+ or as UTF-8 with its mark .+",
                          events)

    def test_launches_that_share_a_trace_file_write_whole_lines(self):
        """Eight launches at once append to one file: every line whole, every launch's lines all there."""
        count = 8
        # An empty Class-Path= line and a VM option are traced as one line each: thousands of lines keep
        # every launch writing for longer than Wine takes to start the others, so that they all write at
        # the same time, however unevenly they start.
        many = 1000
        folder = self.app(ini=self.DEFAULT_INI[:2] + ["Class-Path="] * many +
                          ["Arguments=" + " ".join("-Dline%d=%d" % (n, n) for n in range(many))] + self.DEFAULT_INI[3:])
        start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        trace = os.path.join(start, "trace.txt")
        _, alone = self.traced(folder, trace="alone.txt", start=start, args=["0"])
        self.assertGreater(len(alone), 2 * many)
        results = [None] * count
        together = threading.Barrier(count)

        def run(i):
            env = {"TRACE_LAUNCHER": winpath(trace), "STANDIN_JVM_LOG": winpath(os.path.join(start, "standin-%d.log" % i))}
            together.wait()
            results[i] = WINE.run(folder.exe, [str(i)], cwd=start, env=env,
                                  output=os.path.join(start, "output-%d.txt" % i), timeout=300)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for result in results:
            self.assertEqual(result.exit_code, 0, result.describe())
        with open(trace, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        header = re.compile(r"^==== launcher trace, .* UTC, process (\d+)$")
        event = re.compile(r"^ +\d+ ms  \[(\d+)\]  (.*)$")
        headers, events = [], collections.defaultdict(list)
        for line in lines:
            match = header.match(line) or event.match(line)
            self.assertTrue(match, "not a trace line: %r" % line[:300])
            if match.re is header:
                headers.append(match.group(1))
            else:
                events[match.group(1)].append(match.group(2))
        self.assertEqual(count, len(headers))
        self.assertEqual(sorted(headers), sorted(events))
        # Each launch's lines are those of a launch alone, in the same order, but for the numbers in them
        # (process, times, the argument).
        numbers = lambda texts: [re.sub(r"\d+", "N", text) for text in texts]
        for process in headers:
            with self.subTest(process=process):
                self.assertEqual(numbers(alone), numbers(events[process]))
        arguments = [next(e for e in events[p] if e.startswith("command line: ")).rsplit(" ", 1)[1] for p in headers]
        self.assertEqual([str(i) for i in range(count)], sorted(arguments))


class VmEndsTheProcess(LauncherTest):
    """A VM that ends the process itself, through the JNI hooks the launcher hands it: __stdcall on 32-bit
    Windows, called on the VM's own threads too, with the VM's streams locked while the abort hook runs."""

    VM_WORDS = ["Error occurred during initialization of VM", "Could not reserve enough space for 3145728KB object heap"]

    def test_while_it_is_created_the_message_is_shown(self):
        for when in ("create", "create-thread"):
            for trace in (False, True):
                with self.subTest(when, trace=trace):
                    env = {"STANDIN_JVM_ABORT": when}
                    result, events = self.traced(self.app(), env=env) if trace else (self.launch(self.app(), env=env), [])
                    self.assert_error(result, "Error creating VM\n")
                    self.assertEqual([r.text(0) for r in self.calls(result, "abort-hook")], ["called"])
                    self.assertEqual([], self.calls(result, "created"))
                    # On the console as the VM printed it, on standard output as HotSpot prints it, the
                    # trace's hook in between or not.
                    self.assertEqual(("".join(line + "\r\n" for line in self.VM_WORDS).encode(), b""),
                                     (result.child_stdout, result.child_stderr))
                    if trace:
                        self.assertEqual(["VM: " + line for line in self.VM_WORDS] + [
                            "the VM ends the process (abort hook) before JNI_CreateJavaVM returned",
                            "message: Error creating VM"], events[-4:])

    def test_a_dry_run_that_the_vm_ends_while_it_is_created_shows_no_box(self):
        # Standard error leads to a file: the message goes there, as the dry run's other failures do.
        for when in ("create", "create-thread"):
            with self.subTest(when):
                result = self.launch(self.app(), env={"STANDIN_JVM_ABORT": when, "LAUNCHER_DRY_RUN": "1"})
                self.assert_no_dialog(result, 1)
                self.assertEqual(b"Error: Error creating VM\r\n", result.child_stderr)

    def test_an_abort_on_other_threads_ends_the_launch_under_one_message(self):
        """The message is read slowly: nothing else of the launch may run meanwhile, and no second one
        come up."""
        cases = [
            # (STANDIN_JVM_ABORT, abort hooks called)
            ("create-race", 1),  # JNI_CreateJavaVM returns while the message is up
            ("create-twice", 2),  # two threads abort at the same moment
        ]
        for when, aborts in cases:
            for trace in (False, True):
                with self.subTest(when, trace=trace):
                    env = {"STANDIN_JVM_ABORT": when}
                    folder = self.app()
                    result, events = (self.traced(folder, env=env, press_delay=3) if trace
                                      else (self.launch(folder, env=env, press_delay=3), []))
                    self.assert_error(result, "Error creating VM\n")
                    seen = result.describe() + "\ntrace:\n" + "\n".join(events)
                    self.assertEqual(["called"] * aborts, [r.text(0) for r in self.calls(result, "abort-hook")], seen)
                    self.assertEqual([], self.calls(result, "FindClass"), seen)
                    if trace:
                        self.assertEqual(["the VM ends the process (abort hook) before JNI_CreateJavaVM returned",
                                          "message: Error creating VM"], events[-2:], seen)

    def test_what_the_vm_prints_stays_on_its_stream(self):
        """Each line whole, in the C99 format the VM wrote it in, on the stream it wrote it to; in the trace
        one line each, however many pieces the VM handed it over in."""
        for trace in (False, True):
            with self.subTest(trace=trace):
                env = {"STANDIN_JVM_PRINT": "1"}
                folder = self.app()
                result, events = self.traced(folder, env=env) if trace else (self.launch(folder, env=env), [])
                self.assert_no_dialog(result, 0)
                options = int(self.calls(result, "JNI_CreateJavaVM")[0].text(1).split("=")[1])
                lines = ["[%d options] on standard output" % options,
                         "1099511627776 bytes, 1.1e+12, on standard error " + "x" * 3000]
                self.assertEqual((lines[0].encode() + b"\r\n", lines[1].encode() + b"\r\n"),
                                 (result.child_stdout, result.child_stderr))
                if trace:
                    # A trace line holds at most 1023 characters.
                    self.assertEqual([("VM: " + line)[:1023] for line in lines], [e for e in events if e.startswith("VM: ")])

    def test_after_it_was_created_no_message(self):
        for trace in (False, True):
            with self.subTest(trace=trace):
                env = {"STANDIN_JVM_ABORT": "main"}
                result, events = self.traced(self.app(), env=env) if trace else (self.launch(self.app(), env=env), [])
                # The hook returns, and the VM ends the process its own way.
                self.assert_no_dialog(result, 0xAB)
                self.assertEqual([r.text(0) for r in self.calls(result, "abort-hook")], ["called", "returned"])
                if trace:
                    self.assertEqual("the VM ends the process (abort hook) after it was created; no message", events[-1])

    def test_system_exit_ends_the_trace_with_its_status(self):
        for trace in (False, True):
            with self.subTest(trace=trace):
                env = {"STANDIN_JVM_EXIT": "42"}
                result, events = self.traced(self.app(), env=env) if trace else (self.launch(self.app(), env=env), [])
                self.assert_no_dialog(result, 42)
                # Without the trace, only the abort hook is handed over.
                self.assertEqual([r.text(0) for r in self.calls(result, "exit-hook")], ["42" if trace else "none"])
                if trace:
                    self.assertEqual("the VM ends the process (exit hook) with exit status 42", events[-1])
                    self.assertIn("VM hooks of the launcher's own, handed over in front of the VM options: "
                                  "abort, exit, vfprintf", events)


class Bench(unittest.TestCase):
    """runbox's reports, on a fixture program of each architecture."""

    @classmethod
    def setUpClass(cls):
        if not CONFIG.get("fixture_dir"):
            raise unittest.SkipTest("no --fixture-dir")
        cls.work = tempfile.mkdtemp(prefix="bench-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def fixture(self, arch):
        return os.path.join(CONFIG["fixture_dir"], arch, "fixture_app.exe")

    def test_dialogs_and_status(self):
        cases = [
            # (name, arguments, [(title, text, icon)], status)
            ("error box", ["box", "Line one\nline two\n"], [("Error", "Line one\nline two\n", True)], 1),
            ("box without icon", ["plainbox", "x"], [("Note", "x", False)], 1),
            ("text outside ASCII", ["box", "\u00e9 \u20ac \U0001D11E"], [("Error", "\u00e9 \u20ac \U0001D11E", True)], 1),
            ("two boxes", ["twoboxes", "first", "second"], [("Error", "first", True), ("Error", "second", True)], 2),
            ("no box", ["exit", "7"], [], 7),
        ]
        for arch in ("i686", "x86_64"):
            for name, args, dialogs, status in cases:
                with self.subTest(name, arch=arch):
                    result = WINE.run(self.fixture(arch), args, timeout=30)
                    self.assertEqual([(d["title"], d["text"], d["icon"]) for d in result.dialogs], dialogs,
                                     result.describe())
                    for d in result.dialogs:
                        self.assertEqual(d["pressed"], 1)
                    self.assertEqual(result.exit_code, status, result.describe())
                    self.assertEqual(result.returncode, status)

    def test_crash_and_hang_end_the_run(self):
        for arch in ("i686", "x86_64"):
            with self.subTest("crash", arch=arch):
                result = WINE.run(self.fixture(arch), ["crash"], timeout=60)
                self.assertFalse(result.timed_out, result.describe())
                # 64-bit: winedbg's dialog comes up; 32-bit under qemu the
                # debugger cannot start and the process ends with the fault.
                if result.foreign:
                    self.assertEqual(result.returncode, RUNBOX_FOREIGN_WINDOW)
                else:
                    self.assertGreaterEqual(result.exit_code, 0xC0000000, result.describe())
            with self.subTest("hang", arch=arch):
                result = WINE.run(self.fixture(arch), ["hang"], timeout=3)
                self.assertTrue(result.timed_out, result.describe())
                self.assertEqual(result.returncode, RUNBOX_TIMED_OUT)

    def test_a_report_that_cannot_be_written_ends_with_a_status_of_its_own(self):
        # A run whose report is lost cannot be judged: not the child's status, but runbox's own, and why.
        with open(os.devnull, "rb") as unwritable, tempfile.TemporaryFile() as err:
            done = subprocess.run([WINE.wine, CONFIG["runbox"], "--", winpath(self.fixture("x86_64")), "exit", "7"],
                                  env=WINE.env, stdin=subprocess.DEVNULL, stdout=unwritable, stderr=err, timeout=120)
            err.seek(0)
            text = err.read()
        self.assertEqual(RUNBOX_REPORT_LOST, done.returncode, text)
        self.assertIn(b"runbox: its report could not be written whole: error ", text)

    def test_arguments_pass_through(self):
        cases = [
            ("plain", ["a", "b"]),
            ("empty", ["", "x", ""]),
            ("blanks", ["two words", " lead", "trail "]),
            ("quotes and backslashes", ['a"b', "c\\", "d\\\\e", '\\"', '""']),
            ("outside ASCII", ["\u00e9", "\u20ac", "\U0001D11E"]),
        ]
        out = os.path.join(self.work, "args.txt")
        for arch in ("i686", "x86_64"):
            for name, args in cases:
                for how in ("argv", "command line"):
                    with self.subTest(name, arch=arch, how=how):
                        if os.path.exists(out):
                            os.unlink(out)
                        head = ["fixture", "args", winpath(out)]
                        cmdline = " ".join(map(quote_arg, head + args)) if how == "command line" else None
                        result = WINE.run(self.fixture(arch), head[1:] + args, cmdline=cmdline, timeout=30)
                        self.assertEqual(result.exit_code, 0, result.describe())
                        with open(out, "rb") as f:
                            fields = [x.decode("utf-8", "surrogatepass") for x in f.read().split(b"\0")[:-1]]
                        self.assertEqual(fields[1:], args)
                        if cmdline is not None:
                            self.assertEqual(fields[0], cmdline)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launcher", default=os.environ.get("LAUNCHER_EXE"))
    parser.add_argument("--runbox", default=os.environ.get("RUNBOX_EXE"))
    parser.add_argument("--standin-dir", default=os.environ.get("STANDIN_DIR"))
    parser.add_argument("--fixture-dir", default=os.environ.get("FIXTURE_DIR"))
    parser.add_argument("--jni-header", default=os.environ.get("JNI_HEADER"))
    parser.add_argument("--manifest", default=os.environ.get("LAUNCHER_MANIFEST_FILE"))
    parser.add_argument("--check-app", default=os.environ.get("LAUNCHER_CHECK_APP_TOOL"))
    parser.add_argument("--bench-dir", default=os.environ.get("WINE_BENCH_DIR", os.path.join(REPO, "build", "wine")))
    args, rest = parser.parse_known_args()
    for name in ("launcher", "runbox", "standin_dir"):
        if not getattr(args, name):
            parser.error("--%s (or its environment variable) is required" % name.replace("_", "-"))
    CONFIG.update(vars(args))
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
