"""The Windows installer that cpack -G NSIS makes of a vendor's folder, tried on the Wine bench.

    check_installer.py BUILD_DIR [unittest options]

A fresh build for BUILD_DIR's target (64-bit only: under the bench's qemu a 32-bit installer could not
start the uninstaller of the version it replaces) is configured with an application folder holding the
bench's stand-in VM, two file types, a URL scheme and a throwaway signing certificate, and packed twice:
version 1, and version 2 of a folder that has lost a file and gained one. In one private prefix made
from the bench's: version 1 installs silently; the Start-menu entry starts the exe, and the extension
and the scheme open it with the path or URL; version 2 installs over it; its uninstaller leaves the
prefix as it was, but for the files a user put there. Needs python3-pefile (for check_exe), NSIS,
osslsigncode and openssl.
"""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
import check_exe  # noqa: E402
import wine_bench  # noqa: E402

NAME, PRODUCT = "myapp", "My App"
INI = ("Vm=jre\\\\bin\\\\\r\n"
       "Class-Path=lib\\app.jar\r\n"
       "Main-Class=com.example.app.Main\r\n").encode()
# What each version's folder holds beside the exe, its .ini and the runtime: version 2 no longer has
# lib/old.jar, and has lib/new.jar.
FOLDERS = {
    "1.0.0.1": {"lib/app.jar": b"version 1", "lib/old.jar": b"only in version 1"},
    "2.0.0.0": {"lib/app.jar": b"version 2", "lib/new.jar": b"new in version 2", "docs/en/readme.txt": b"help"},
}
# Links in a version's folder (path: target), which the installer packs as what they lead to.
LINKS = {"2.0.0.0": {"help": "docs/en"}}
EXTENSIONS = ("osm", "gpx")
SCHEME = "myapp"
UNINSTALL_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME
CLASSES = "HKEY_CURRENT_USER\\Software\\Classes\\"


class Installers(check_exe.Scratch):
    """The two installers, made once: {version: path}, and the folder each installs as cpack laid it out."""
    scratch = None

    @classmethod
    def get(cls):
        if cls.scratch is None:
            cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="launcher-installer-"))
            check_exe.make_certificates(cls.scratch)
            build = cls.file("build")
            cls.installers, cls.folders = {}, {}
            env = check_exe.signing_env(check_exe.SIGN_PASSWORD)
            for number, (version, files) in enumerate(FOLDERS.items()):
                app = cls.file("vendor-%d" % number, "app")
                for path, data in files.items():
                    check_exe.write_bytes(os.path.join(app, path), data)
                for path, target in LINKS.get(version, {}).items():
                    os.symlink(target, os.path.join(app, path))
                check_exe.write_bytes(os.path.join(app, "jre", "bin", "server", "jvm.dll"),
                                      check_exe.read_bytes(check_exe.ApplicationBuild.vm_library()))
                check_exe.write_bytes(cls.file("vendor-%d" % number, NAME + ".ini"), INI)
                settings = {"LAUNCHER_INSTALL_NAME": NAME, "LAUNCHER_PRODUCT_NAME": PRODUCT,
                            "LAUNCHER_VERSION": version, "LAUNCHER_APP_DIR": app,
                            "LAUNCHER_APP_INI": cls.file("vendor-%d" % number, NAME + ".ini"),
                            "LAUNCHER_FILE_EXTENSIONS": ";".join(EXTENSIONS), "LAUNCHER_URL_SCHEME": SCHEME,
                            "LAUNCHER_SIGN_PKCS12": cls.file("signer.p12"), "LAUNCHER_TESTS": "OFF",
                            "CMAKE_SKIP_INSTALL_ALL_DEPENDENCY": "ON"}
                check_exe.build_launcher(check_exe.SOURCE_DIR, build, settings)
                subprocess.run([check_exe.read_cache(build)["CMAKE_CPACK_COMMAND"], "-G", "NSIS", "-B", cls.file("packages", version)], cwd=build, check=True,
                               stdout=subprocess.DEVNULL, env=env)
                [installer] = glob.glob(cls.file("packages", version, "*.exe"))
                cls.installers[version] = installer
                folder = cls.file("packages", version, "_CPack_Packages", "win64", "NSIS",
                                  os.path.basename(installer)[:-len(".exe")])
                cls.folders[version] = check_exe_tree(folder)
        return cls


def check_exe_tree(folder):
    """{path below folder, with /: bytes} of every file below folder, through links."""
    found = {}
    for root, _, files in os.walk(folder, followlinks=True):
        for name in files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = check_exe.read_bytes(path)
    return found


def read_registry(wine, key):
    """{key: {value name: value as the .reg file writes it}} of key and every key below it, exported
    by Wine's reg; {} when there is no such key."""
    exported = os.path.join(wine.root, "export.reg")
    if os.path.exists(exported):
        os.unlink(exported)
    subprocess.run([wine.wine, "reg", "export", key, wine_bench.winpath(exported), "/y"], env=wine.env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    if not os.path.exists(exported):
        return {}
    with open(exported, "rb") as f:
        text = f.read().decode("utf-16")
    keys, current, pending = {}, None, ""
    for line in text.splitlines():
        line = pending + line.strip()
        pending = ""
        if line.endswith("\\") and not line.startswith("["):
            pending = line[:-1]
            continue
        if line.startswith("[") and line.endswith("]"):
            current = keys.setdefault(line[1:-1], {})
        elif "=" in line and current is not None:
            name, value = line.split("=", 1) if line.startswith("@") else split_value(line)
            current[name] = value
    return keys


def split_value(line):
    """'"name"=value' into the name, unquoted, and the value as written."""
    end, i = None, 1
    while end is None:
        if line[i] == "\\":
            i += 2
        elif line[i] == '"':
            end = i
        else:
            i += 1
    return line[1:end].replace('\\"', '"').replace("\\\\", "\\"), line[end + 2:]


def reg_string(text):
    """A string value as a .reg file writes it."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def shortcut(path):
    """The target path, the working directory, the arguments and the icon of a shell link (.lnk), read
    as Microsoft's [MS-SHLLINK] lays the file out."""
    with open(path, "rb") as f:
        data = f.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo: the local base path
        size, _, info_flags, _, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 0x1:
            target = data[at + base:data.index(b"\0", at + base)].decode("mbcs" if os.name == "nt" else "cp1252")
        at += size
    strings = {}
    unicode = flags & 0x80
    for bit, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working directory"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if unicode else 1
            raw = data[at + 2:at + 2 + count * width]
            # Wine counts the terminating NUL in, which the format leaves out.
            strings[name] = raw.decode("utf-16-le" if unicode else "cp1252").rstrip("\0")
            at += 2 + count * width
    return target, strings.get("working directory"), strings.get("arguments", ""), strings.get("icon")


def host_files(folder):
    """Every file and folder below folder, as paths relative to it."""
    found = set()
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(root, name), folder))
    return found


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.made = Installers.get()

    def test_installers_are_signed(self):
        for version, installer in sorted(self.made.installers.items()):
            with self.subTest(version):
                self.assertEqual(0, check_exe.verify(installer, self.made.file("ca.pem"))[0])

    def test_install_start_open_upgrade_uninstall(self):
        """The whole life of an installation in one prefix: each step on what the one before left."""
        wine = wine_bench.Wine(check_exe.read_cache(check_exe.BUILD_DIR)["WINE_BENCH_DIR"])
        # Wine's menu builder would copy the entries and file types into this machine's own desktop.
        wine.env["WINEDLLOVERRIDES"] += ";winemenubuilder.exe=d"
        try:
            self.life(wine)
        finally:
            wine.close()

    def life(self, wine):
        [home] = [path for path in glob.glob(os.path.join(wine.env["WINEPREFIX"], "drive_c", "users", "*"))
                  if os.path.basename(path) != "Public"]
        local = os.path.join(home, "AppData", "Local")
        folder = os.path.join(local, "Programs", NAME)
        entry = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                             PRODUCT + ".lnk")
        exe = "C:\\users\\%s\\AppData\\Local\\Programs\\%s\\%s.exe" % (os.path.basename(home), NAME, NAME)
        folder_name = exe.rsplit("\\", 1)[0]
        # Another application's claim on .gpx, which must stay as it is.
        subprocess.run([wine.wine, "reg", "add", CLASSES + ".gpx", "/ve", "/d", "Other.gpx", "/f"], env=wine.env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # As on Windows, where it is always there.
        subprocess.run([wine.wine, "reg", "add", UNINSTALL_KEY.rsplit("\\", 1)[0], "/f"], env=wine.env,
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before_registry = read_registry(wine, "HKEY_CURRENT_USER\\Software")
        before_files = host_files(home)

        # A file where the installer makes a folder: it ends with status 2, and takes back what it put in.
        blocker = os.path.join(folder, "lib")
        check_exe.write_bytes(blocker, b"in the way")
        done = wine.run(self.made.installers["1.0.0.1"], ["/S"], output=False, timeout=120)
        self.assertEqual((2, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        self.assertEqual(({"lib": b"in the way"}, False, {}),
                         (check_exe_tree(folder), os.path.exists(entry), read_registry(wine, UNINSTALL_KEY)))
        os.unlink(blocker)

        # Version 1, silently, for this user.
        done = wine.run(self.made.installers["1.0.0.1"], ["/S"], output=False, timeout=120)
        self.assertEqual((0, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        self.assert_installed(wine, folder, "1.0.0.1")
        registry = read_registry(wine, "HKEY_CURRENT_USER\\Software")
        command = reg_string('"%s" "%%1"' % exe)
        cases = [
            ("the uninstall key", {name: registry.get(UNINSTALL_KEY, {}).get(name) for name in
                                   ("DisplayName", "DisplayVersion", "InstallLocation", "UninstallString",
                                    "QuietUninstallString", "DisplayIcon")},
             {"DisplayName": reg_string(PRODUCT), "DisplayVersion": reg_string("1.0.0.1"),
              "InstallLocation": reg_string(folder_name),
              "UninstallString": reg_string('"%s\\Uninstall.exe"' % folder_name),
              "QuietUninstallString": reg_string('"%s\\Uninstall.exe" /S' % folder_name),
              "DisplayIcon": reg_string(exe + ",0")}),
            ("a new extension opens with the exe", registry.get(CLASSES + ".osm", {}).get("@"), reg_string(NAME + ".osm")),
            ("another application's extension stays its own", registry.get(CLASSES + ".gpx", {}).get("@"),
             reg_string("Other.gpx")),
            ("and lists the exe to open with", sorted(registry.get(CLASSES + ".gpx\\OpenWithProgids", {})),
             [NAME + ".gpx"]),
            ("the file types' command", [registry.get(CLASSES + NAME + "." + extension + "\\shell\\open\\command", {})
                                         .get("@") for extension in EXTENSIONS], [command] * len(EXTENSIONS)),
            ("the scheme", registry.get(CLASSES + SCHEME, {}), {"@": reg_string("URL:" + PRODUCT), "URL Protocol": '""'}),
            ("the scheme's command", registry.get(CLASSES + SCHEME + "\\shell\\open\\command", {}).get("@"), command),
            ("the Start-menu entry", shortcut(entry) if os.path.exists(entry) else None,
             (exe, folder_name, "", exe)),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(expected, actual)

        # Started as the entry, the extension and the scheme start it.
        log = os.path.join(wine.root, "standin.log")
        document = os.path.join(wine.root, "My Documents", "notes of mine.osm")
        check_exe.write_bytes(document, b"<osm/>")
        url = SCHEME + "://open?id=1&x=%20"
        target, start_in, arguments, _ = shortcut(entry)
        starts = [
            ("the Start-menu entry", target, arguments, start_in, []),
            # Wine's HKEY_CLASSES_ROOT holds no user's own types (tests/wine/README.md), so the command
            # each one registered is started as the shell starts it, with the path or URL for %1.
            ("the extension", None, self.opening(registry, ".osm", wine_bench.winpath(document)), None,
             [wine_bench.winpath(document)]),
            ("the scheme", None, self.opening(registry, SCHEME, url), None, [url]),
        ]
        for name, program, arguments, cwd, expected in starts:
            with self.subTest(name):
                if os.path.exists(log):
                    os.unlink(log)
                program = program or exe
                done = wine.run(program, cmdline=quote_program(program) + (" " + arguments if arguments else ""),
                                cwd=cwd, env={"STANDIN_JVM_LOG": wine_bench.winpath(log)}, output=False)
                self.assertEqual((0, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
                records = wine_bench.read_log(log)
                self.assertEqual([[b"com/example/app/Main", b"main"]],
                                 [list(r[1:3]) for r in records if r.name == "GetStaticMethodID"])
                self.assertEqual(expected, [r.text(1) for r in records if r.name == "main-arg"])

        # While the application runs, version 2 ends with status 2 and leaves version 1 as it was.
        if os.path.exists(log):
            os.unlink(log)
        running = subprocess.Popen([wine.wine, wine_bench.CONFIG["runbox"], "--timeout", "60", "--", exe],
                                   env=dict(wine.env, STANDIN_JVM_LOG=wine_bench.winpath(log), STANDIN_JVM_MAIN_WAIT="6000"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not any(r.name == "GetStaticMethodID" for r in wine_bench.read_log(log)) and time.monotonic() < deadline:
                time.sleep(0.1)
            done = wine.run(self.made.installers["2.0.0.0"], ["/S"], output=False, timeout=120)
            self.assertEqual((2, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        finally:
            running.wait(120)
        self.assert_installed(wine, folder, "1.0.0.1")
        self.assertEqual(reg_string("1.0.0.1"),
                         read_registry(wine, UNINSTALL_KEY).get(UNINSTALL_KEY, {}).get("DisplayVersion"))

        # What a user and the launcher put beside the installation.
        cache = os.path.join(local, NAME, "startup-cache")
        users = {os.path.join(cache, "notes.txt"): b"the user's", os.path.join(local, NAME, "settings.xml"): b"the user's",
                 os.path.join(cache, NAME + "-1765708800000000-crash.log"): b"the VM's",
                 os.path.join(folder, "plugins", "mine.jar"): b"the user's plugin"}
        launchers = (NAME + "-abc-9437184-0123abcd.jsa", NAME + "-abc-77.record", NAME + "-abc-0.lock")
        for path, data in users.items():
            check_exe.write_bytes(path, data)
        for name in launchers:
            check_exe.write_bytes(os.path.join(cache, name), b"the launcher's")

        # Version 2 over it.
        done = wine.run(self.made.installers["2.0.0.0"], ["/S"], output=False, timeout=120)
        self.assertEqual((0, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        self.assert_installed(wine, folder, "2.0.0.0", extra={"plugins/mine.jar": users[os.path.join(
            folder, "plugins", "mine.jar")]})
        self.assertEqual(reg_string("2.0.0.0"),
                         read_registry(wine, UNINSTALL_KEY).get(UNINSTALL_KEY, {}).get("DisplayVersion"))

        # Its uninstaller, silently, by another name of its folder than the one the installer wrote (a
        # drive of another letter, a short name: here Wine's Z:). It goes on from a copy of itself in the
        # temporary folder, which Windows removes at the next start.
        done = wine.run(os.path.join(folder, "Uninstall.exe"), ["/S"], output=False)
        self.assertEqual((0, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        wait_for_removal(wine, UNINSTALL_KEY)
        # Below the user's folder, what is new since before the install, but for the temporary folder.
        temporary = "Temp"
        left = {path for path in host_files(home) - before_files
                if path != temporary and not path.startswith(temporary + os.sep)}
        kept = set()
        for path in users:
            path = os.path.relpath(path, home)
            while path not in before_files and path:
                kept.add(path)
                path = os.path.dirname(path)
        self.assertEqual(sorted(kept), sorted(left))
        for path, data in users.items():
            with self.subTest(path):
                self.assertEqual(data, check_exe.read_bytes(path))
        after_registry = read_registry(wine, "HKEY_CURRENT_USER\\Software")
        changed = sorted(key for key in set(before_registry) | set(after_registry)
                         if before_registry.get(key) != after_registry.get(key) and not key.startswith(
                             "HKEY_CURRENT_USER\\Software\\Wine"))
        self.assertEqual([], changed)

        # For every user, by an administrator (as Wine's user is): Program Files, the machine's keys.
        done = wine.run(self.made.installers["2.0.0.0"], ["/S", "/AllUsers"], output=False, timeout=120)
        self.assertEqual((0, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        drive = os.path.join(wine.env["WINEPREFIX"], "drive_c")
        machine_folder = os.path.join(drive, "Program Files", NAME)
        machine_entry = os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                     PRODUCT + ".lnk")
        machine_key = UNINSTALL_KEY.replace("HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE")
        machine_exe = "C:\\Program Files\\%s\\%s.exe" % (NAME, NAME)
        self.assert_installed(wine, machine_folder, "2.0.0.0")
        registry = read_registry(wine, machine_key).get(machine_key, {})
        self.assertEqual((reg_string('"C:\\Program Files\\%s\\Uninstall.exe" /AllUsers' % NAME), machine_exe),
                         (registry.get("UninstallString"), shortcut(machine_entry)[0]))
        self.assertFalse(os.path.exists(entry), "an entry in the user's own Start menu")
        done = wine.run("C:\\Program Files\\%s\\Uninstall.exe" % NAME, ["/S", "/AllUsers"], output=False)
        self.assertEqual((0, []), (done.exit_code, done.dialogs + done.foreign), done.describe())
        wait_for_removal(wine, machine_key)
        self.assertEqual((False, False, {}), (os.path.exists(machine_folder), os.path.exists(machine_entry),
                                              read_registry(wine, machine_key)))

    def opening(self, registry, name, argument):
        """The arguments of the command that opens name (.osm, or the scheme), with argument for %1."""
        key = CLASSES + name
        if name.startswith("."):
            key = CLASSES + registry[key]["@"].strip('"')
        command = registry[key + "\\shell\\open\\command"]["@"]
        command = command[1:-1].replace('\\"', '"').replace("\\\\", "\\")
        program, arguments = command[1:].split('" ', 1)
        return arguments.replace("%1", argument)

    def assert_installed(self, wine, folder, version, extra=None):
        """The folder holds the version's files as cpack laid them out (the signed exe among them), the
        signed uninstaller, and extra, and nothing else."""
        expected = dict(self.made.folders[version], **(extra or {}))
        found = check_exe_tree(folder)
        uninstaller = found.pop("Uninstall.exe", None)
        self.assertEqual(sorted(expected), sorted(found))
        for path in sorted(expected):
            with self.subTest(path):
                self.assertTrue(expected[path] == found[path], "differs from the file cpack packed")
        self.assertIsNotNone(uninstaller, "no Uninstall.exe")
        for name in ("Uninstall.exe", NAME + ".exe"):
            with self.subTest(name + " signed"):
                self.assertEqual(0, check_exe.verify(os.path.join(folder, name), self.made.file("ca.pem"))[0])


def wait_for_removal(wine, key, seconds=120):
    """Until the uninstaller's copy of itself, which goes on once the started one has ended, has removed
    the uninstall key, its last step."""
    deadline = time.monotonic() + seconds
    while read_registry(wine, key) and time.monotonic() < deadline:
        time.sleep(0.2)


def quote_program(program):
    return '"%s"' % wine_bench.winpath(program)


if __name__ == "__main__":
    check_exe.BUILD_DIR = os.path.abspath(sys.argv[1])
    wine_bench.CONFIG["runbox"] = os.path.join(check_exe.BUILD_DIR, "tests", "wine", "runbox.exe")
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
    finally:
        Installers.remove()
