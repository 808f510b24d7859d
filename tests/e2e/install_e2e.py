#!/usr/bin/env python3
"""The application folder as a vendor ships it, installed by cmake --install and started from another
folder, against a runtime made with jlink.

    install_e2e.py <source dir> <build dir> <fixture classes dir> <JDK home> [unittest options]

The vendor's folder holds lib/app.jar (the probe classes), lib/util.jar (the ZemSystem whose flag the
launcher clears) and jre/ (java.base only, made with the JDK's jlink); the vendor's .ini names them
relative to the launcher. A fresh build of the source, with the compilers and flags of <build dir>, is
configured with LAUNCHER_INSTALL_NAME, LAUNCHER_APP_INI and LAUNCHER_APP_DIR and installed.
"""
import glob
import io
import json
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

SOURCE = BUILD = CLASSES = JDK = ""
INSTALL_NAME = "myapp"
# The Linux twin of the Windows .ini: "/" in paths, ":" between class-path entries, and the VM
# library under lib/server rather than bin\server.
VENDOR_INI = ("; the application's own .ini\n"
              "Vm=jre/lib\\\\\n"
              "Class-Path=lib/app.jar:\n"
              "Class-Path=lib/util.jar\n"
              "Arguments=-Xmx64m -Dmyapp.edition=shipped\n"
              "Main-Class=probe.Report\n").encode()
# What of the parent build's cache the fresh build takes over, so that a sanitized build tries its own.
INHERITED = ("CMAKE_BUILD_TYPE", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_C_FLAGS", "CMAKE_CXX_FLAGS",
             "CMAKE_EXE_LINKER_FLAGS", "CMAKE_SHARED_LINKER_FLAGS")


def read_cache(build_dir):
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line[:1] in ("#", "/", "\n") or "=" not in line or ":" not in line.split("=", 1)[0]:
                continue
            name_type, value = line.rstrip("\n").split("=", 1)
            values[name_type.split(":", 1)[0]] = value
    return values


def run(*command, **options):
    return subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **options)


def plain_environment():
    """The environment without what would change how the launcher or the VM starts."""
    return {name: value for name, value in os.environ.items()
            if name not in ("DEBUG_LAUNCHER", "CLASSPATH", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JAVA_HOME")}


def desktop_entry(path):
    """{key: value} of a desktop entry's [Desktop Entry] group."""
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n")[1:]:
            if "=" in line:
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


def tree(folder):
    """{relative path: (mode bits, bytes)} of every file below folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = (stat.S_IMODE(os.stat(path).st_mode), f.read())
    return found


class Shipped:
    """The vendor's folder, the fresh build configured for it, and its install, made once."""
    scratch = None

    @classmethod
    def get(cls):
        if cls.scratch is None:
            cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="launcher-install-"))
            cls.app = cls.file("vendor", "app")
            cls.ini = cls.file("vendor", "myapp.ini")
            cls.build = cls.file("build")
            cls.installed = cls.file("Programs", "MyApp")
            os.makedirs(cls.file(cls.app, "lib"))
            for jar, classes in (("app.jar", "probe"), ("util.jar", "zem-set")):
                run(os.path.join(JDK, "bin", "jar"), "--create", "--file", os.path.join(cls.app, "lib", jar),
                    "-C", os.path.join(CLASSES, classes), ".")
            run(os.path.join(JDK, "bin", "jlink"), "--add-modules", "java.base", "--strip-debug",
                "--no-header-files", "--no-man-pages", "--output", os.path.join(cls.app, "jre"))
            with open(cls.ini, "wb") as f:
                f.write(VENDOR_INI)
            cache = read_cache(BUILD)
            cls.cmake = cache["CMAKE_COMMAND"]
            cls.inherited = ["-D%s=%s" % (name, cache[name]) for name in INHERITED if name in cache]
            cls.configure()
            run(cls.cmake, "--build", cls.build, "--target", "launcher", "-j2")
            cls.install_output = subprocess.run([cls.cmake, "--install", cls.build, "--prefix", cls.installed],
                                                check=True, capture_output=True, text=True).stdout
        return cls

    @classmethod
    def configure(cls, **settings):
        """Configures the build for the vendor's folder and .ini, or for what settings put in their
        place; the CompletedProcess, with its output."""
        # A vendor who only packages builds no tests.
        values = dict(LAUNCHER_INSTALL_NAME=INSTALL_NAME, LAUNCHER_APP_INI=cls.ini, LAUNCHER_APP_DIR=cls.app,
                      LAUNCHER_TESTS="OFF", LAUNCHER_PRODUCT_NAME="My App", LAUNCHER_FILE_EXTENSIONS="",
                      LAUNCHER_URL_SCHEME="", LAUNCHER_DESKTOP_ICON=os.path.join(SOURCE, "resources", "launcher.svg"),
                      LAUNCHER_DRY_RUN_TIMEOUT="120")
        values.update(settings)
        return subprocess.run([cls.cmake, "-S", SOURCE, "-B", cls.build, *cls.inherited,
                               *("-D%s=%s" % item for item in values.items())],
                              capture_output=True, text=True, check=not settings)

    @classmethod
    def file(cls, *parts):
        return os.path.join(cls.scratch, *parts)

    @classmethod
    def remove(cls):
        if cls.scratch:
            shutil.rmtree(cls.scratch, ignore_errors=True)


class Install(unittest.TestCase):
    def setUp(self):
        self.shipped = Shipped.get()

    def test_the_folder_holds_the_launcher_the_ini_and_the_application(self):
        installed = tree(self.shipped.installed)
        expected = {os.path.join(*name.split("/")): value for name, value in tree(self.shipped.app).items()}
        with open(os.path.join(self.shipped.build, "bin", "launcher"), "rb") as launcher:
            expected[INSTALL_NAME] = (0o755, launcher.read())
        expected[INSTALL_NAME + ".ini"] = (0o644, VENDOR_INI)
        with open(os.path.join(SOURCE, "resources", "launcher.svg"), "rb") as icon:
            expected[INSTALL_NAME + ".svg"] = (0o644, icon.read())
        # What the entry says is the next test's.
        expected[INSTALL_NAME + ".desktop"] = installed.get(INSTALL_NAME + ".desktop")
        self.assertEqual(sorted(expected), sorted(installed))
        # Compared one by one: a failure names the file, not a dump of the runtime.
        for name in sorted(expected):
            with self.subTest(name):
                self.assertTrue(expected[name] == installed[name], "differs from the vendor's file, mode or bytes")
        # The runtime's programs keep their execute bits.
        self.assertEqual(0o755, installed[os.path.join("jre", "bin", "java")][0])

    def test_a_folder_that_passes_says_so_in_one_line(self):
        lines = [line for line in self.shipped.install_output.splitlines() if "Application folder" in line]
        self.assertEqual(["-- Application folder: the check and the dry run passed for " + self.shipped.installed], lines)

    def test_a_build_without_tests_configures_none(self):
        self.assertEqual([], [name for name in ("tests", "bench", "CTestTestfile.cmake")
                              if os.path.exists(os.path.join(self.shipped.build, name))])

    def test_started_from_another_folder_the_application_runs_with_its_arguments(self):
        start = self.shipped.file("Desktop")
        os.makedirs(start, exist_ok=True)
        args = ["one", "two words", "é", ""]
        done = subprocess.run([os.path.join(self.shipped.installed, INSTALL_NAME), *args], cwd=start, env=plain_environment(),
                              capture_output=True, timeout=120)
        self.assertEqual((0, b""), (done.returncode, done.stderr), done.stderr.decode(errors="replace"))
        reports = [line[len(b"PROBE "):] for line in done.stdout.splitlines() if line.startswith(b"PROBE ")]
        self.assertEqual(1, len(reports), done.stdout[:2000])
        report = json.loads(reports[0])
        properties = report["properties"]
        cases = [
            ("arguments", report["args"], [a.encode("utf-16-be").hex() for a in args]),
            ("the runtime is the shipped one", properties["java.home"], os.path.join(self.shipped.installed, "jre")),
            ("working directory", properties["user.dir"], self.shipped.installed),
            ("start folder", properties["user.start.dir"], start),
            ("class path", properties["java.class.path"], "lib/app.jar:lib/util.jar"),
            ("the .ini's own option", properties.get("myapp.edition"), "shipped"),
            ("test mode cleared, from util.jar", report["testMode"], "false"),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(expected, actual)

    def test_the_desktop_entry_starts_the_launcher_with_the_files(self):
        """The entry a desktop reads, in the folder as installed wherever it is: valid, and started as a
        file manager starts it for files opened with it, the launcher hands it their paths."""
        start = self.shipped.file("Desktop")
        files = [os.path.join(start, "notes of mine.osm"), os.path.join(start, "other.osm")]
        os.makedirs(start, exist_ok=True)
        folders = [("the install", self.shipped.installed),
                   ("a folder with blanks", self.shipped.file("Apps of mine", "My App"))]
        for name, folder in folders:
            with self.subTest(name):
                if not os.path.exists(folder):
                    run(self.shipped.cmake, "--install", self.shipped.build, "--prefix", folder)
                entry = os.path.join(folder, INSTALL_NAME + ".desktop")
                validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
                self.assertEqual((0, ""), (validated.returncode, validated.stdout + validated.stderr))
                keys = desktop_entry(entry)
                self.assertEqual(({"Type": "Application", "Terminal": "false"}, os.path.join(folder, INSTALL_NAME),
                                  os.path.join(folder, INSTALL_NAME + ".svg")),
                                 ({key: keys.get(key) for key in ("Type", "Terminal")}, keys.get("TryExec"),
                                  keys.get("Icon")))
                command = shlex.split(keys["Exec"])
                self.assertEqual([os.path.join(folder, INSTALL_NAME), "%F"], command)
                done = subprocess.run(command[:-1] + files, cwd=start, capture_output=True, timeout=120,
                                      env=plain_environment())
                self.assertEqual(0, done.returncode, done.stderr.decode(errors="replace"))
                reports = [line[len(b"PROBE "):] for line in done.stdout.splitlines() if line.startswith(b"PROBE ")]
                self.assertEqual([[path.encode("utf-16-be").hex() for path in files]],
                                 [json.loads(report)["args"] for report in reports])

    def test_an_entry_cannot_name_every_folder(self):
        """A desktop entry's Exec= would need the folder escaped twice over; the install says so."""
        for character in ('"', "%", "$"):
            with self.subTest(character):
                folder = self.shipped.file("odd", "My %s App" % character)
                done = subprocess.run([self.shipped.cmake, "--install", self.shipped.build, "--prefix", folder],
                                      capture_output=True, text=True)
                self.assertNotEqual(0, done.returncode)
                self.assertIn("The desktop entry cannot name the folder " + folder, " ".join(done.stderr.split()))

    def test_cpack_packs_the_folder_in_opt(self):
        """The tarball and the Debian package both hold the folder as /opt/<name>, where their entry looks."""
        packages = self.shipped.file("packages")
        run("cpack", "-G", "TGZ;DEB", "-B", packages, cwd=self.shipped.build)
        [tarball] = glob.glob(os.path.join(packages, "*.tar.gz"))
        [package] = glob.glob(os.path.join(packages, "*.deb"))
        with tarfile.open(tarball) as archive:
            members = {member.name: member for member in archive.getmembers()}
            entry = archive.extractfile("opt/%s/%s.desktop" % (INSTALL_NAME, INSTALL_NAME)).read()
        expected = set()
        for path in tree(self.shipped.installed):
            path = "opt/%s/%s" % (INSTALL_NAME, path)
            while path:
                expected.add(path)
                path = os.path.dirname(path)
        self.assertEqual(sorted(expected), sorted(members))
        self.assertEqual(0o755, members["opt/%s/%s" % (INSTALL_NAME, INSTALL_NAME)].mode & 0o777)
        listed = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], check=True, capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(listed)) as archive:
            deb_members = {os.path.normpath(member.name) for member in archive.getmembers()} - {"."}
            deb_entry = archive.extractfile("./opt/%s/%s.desktop" % (INSTALL_NAME, INSTALL_NAME)).read()
        self.assertEqual(set(members), deb_members)
        self.assertEqual(entry, deb_entry)
        entry_file = self.shipped.file("packed.desktop")
        with open(entry_file, "wb") as f:
            f.write(entry)
        validated = subprocess.run(["desktop-file-validate", entry_file], capture_output=True, text=True)
        self.assertEqual((0, ""), (validated.returncode, validated.stdout + validated.stderr))
        self.assertEqual('"/opt/%s/%s" %%F' % (INSTALL_NAME, INSTALL_NAME), desktop_entry(entry_file)["Exec"])
        control = self.shipped.file("control")
        run("dpkg-deb", "--control", package, control)
        with open(os.path.join(control, "postinst")) as f:
            postinst = f.read()
        self.assertIn("ln -sfn '/opt/%s/%s.desktop' '/usr/share/applications/%s.desktop'"
                      % (INSTALL_NAME, INSTALL_NAME, INSTALL_NAME), postinst)
        self.assertTrue(os.path.exists(os.path.join(control, "prerm")))

    def test_the_install_refuses_a_folder_that_cannot_start(self):
        vendor = self.shipped.app
        ini = self.shipped.ini
        def folder(name, *links, files=()):
            """A vendor folder of `links` into the real one, and `files` of its own."""
            made = self.shipped.file("variants", name)
            os.makedirs(made)
            for link in links:
                os.makedirs(os.path.dirname(os.path.join(made, link)), exist_ok=True)
                os.symlink(os.path.join(vendor, link), os.path.join(made, link))
            for path, data in files:
                os.makedirs(os.path.dirname(os.path.join(made, path)), exist_ok=True)
                with open(os.path.join(made, path), "wb") as f:
                    f.write(data)
            return made
        def other_ini(name, *lines):
            path = self.shipped.file("variants", name + ".ini")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write("".join(line + "\n" for line in lines).encode())
            return path
        agent_jar = self.shipped.file("variants", "agent.jar")
        if not os.path.exists(agent_jar):
            manifest = self.shipped.file("variants", "agent.mf")
            os.makedirs(os.path.dirname(manifest), exist_ok=True)
            with open(manifest, "wb") as f:
                f.write(b"Main-Class: probe.Report\nLauncher-Agent-Class: probe.AgentThread\n")
            run(os.path.join(JDK, "bin", "jar"), "--create", "--file", agent_jar, "--manifest", manifest,
                "-C", os.path.join(CLASSES, "probe"), ".")
        with open(agent_jar, "rb") as f:
            agent_bytes = f.read()
        # The header of a 32-bit x86 ELF library, the machine a runtime for another launcher is built for.
        elf_x86 = b"\x7fELF\x01\x01\x01" + b"\0" * 9 + b"\x03\x00\x03\x00" + b"\0" * 40
        cases = [
            # (name, settings, what the install's message holds; None when it installs)
            ("no runtime", {"LAUNCHER_APP_DIR": folder("no-runtime", "lib")},
             ini + " line 2: Vm=jre/lib\\\\: the folder jre/lib is not in the application folder"),
            ("a runtime of another machine",
             {"LAUNCHER_APP_DIR": folder("x86-runtime", "lib", files=[("jre/lib/server/libjvm.so", elf_x86)])},
             ini + " line 2: Vm=jre/lib\\\\: jre/lib/server/libjvm.so is built for x86, where the launcher is built for x86-64"),
            ("a missing jar", {"LAUNCHER_APP_DIR": folder("no-util", "jre", "lib/app.jar")},
             ini + " line 4: Class-Path=lib/util.jar: lib/util.jar is not in the application folder"),
            ("a missing -jar file, argument file and splash image",
             {"LAUNCHER_APP_INI": other_ini("jar", "Vm=jre/lib\\\\", "Arguments=@conf/jvm.options -splash:splash.png -jar lib/main.jar",
                                            "Startup-Cache=auto")},
             # The launcher reads no further than the argument file it cannot read.
             "line 2: Arguments=@conf/jvm.options -splash:splash.png -jar lib/main.jar: the argument file conf/jvm.options "
             "cannot be opened"),
            ("a class that is not there: the dry run",
             {"LAUNCHER_APP_INI": other_ini("no-class", "Vm=jre/lib\\\\", "Class-Path=lib/app.jar", "Main-Class=no.such.Main")},
             "Error: Error finding main class no/such/Main"),
            # The jlinked runtime has no java.instrument, which a Launcher-Agent-Class needs: the JDK's own.
            ("an agent whose thread keeps the VM from ending: the dry run's bound",
             {"LAUNCHER_APP_DIR": folder("agent", files=[("lib/agent.jar", agent_bytes)]),
              "LAUNCHER_APP_INI": other_ini("agent", "Vm=%s/lib\\\\" % JDK, "Arguments=-jar lib/agent.jar"),
              "LAUNCHER_DRY_RUN_TIMEOUT": "5"},
             "The installed application's dry run (LAUNCHER_DRY_RUN) did not end within 5 s"),
            ("the check off: installed all the same", {"LAUNCHER_APP_DIR": folder("off", "lib"), "LAUNCHER_CHECK_APP": "OFF"}, None),
        ]
        try:
            for number, (name, settings, message) in enumerate(cases):
                with self.subTest(name):
                    self.shipped.configure(**settings)
                    run(self.shipped.cmake, "--build", self.shipped.build, "-j2")
                    done = subprocess.run([self.shipped.cmake, "--install", self.shipped.build, "--prefix",
                                           self.shipped.file("installed", str(number))], capture_output=True, text=True)
                    if message is None:
                        self.assertEqual(0, done.returncode, done.stderr)
                    else:
                        self.assertNotEqual(0, done.returncode, done.stdout)
                        # CMake wraps the message's lines.
                        self.assertIn(message, " ".join(done.stderr.split()))
                        # No executable is left to ship by mistake.
                        self.assertFalse(os.path.exists(self.shipped.file("installed", str(number), INSTALL_NAME)))
        finally:
            self.shipped.configure()

    def test_an_install_again_checks_what_it_lays_out_not_what_an_earlier_one_left(self):
        # The vendor takes the runtime out of the folder; the one the first install put there must not pass.
        without_runtime = self.shipped.file("without-runtime")
        shutil.copytree(os.path.join(self.shipped.app, "lib"), os.path.join(without_runtime, "lib"))
        prefix = self.shipped.file("again")
        try:
            for settings, status in (({}, 0), ({"LAUNCHER_APP_DIR": without_runtime}, 1)):
                with self.subTest(**settings):
                    self.shipped.configure(**settings)
                    done = subprocess.run([self.shipped.cmake, "--install", self.shipped.build, "--prefix", prefix],
                                          capture_output=True, text=True)
                    self.assertEqual(status, 1 if done.returncode else 0, done.stderr)
                    if not settings:
                        with open(os.path.join(prefix, "notes.txt"), "wb") as f:
                            f.write(b"the user's own\n")
            # The folders stay, empty.
            self.assertIn("line 2: Vm=jre/lib\\\\: jre/lib holds neither client/libjvm.so nor server/libjvm.so",
                          " ".join(done.stderr.split()))
            # What no install put there is left alone.
            self.assertTrue(os.path.exists(os.path.join(prefix, "notes.txt")))
        finally:
            self.shipped.configure()

    def test_configure_names_what_is_missing(self):
        holds_ini = self.shipped.file("holds-ini")
        holds_launcher = self.shipped.file("holds-launcher")
        holds_entry = self.shipped.file("holds-entry")
        for folder, name in ((holds_ini, INSTALL_NAME + ".ini"), (holds_launcher, INSTALL_NAME),
                             (holds_entry, INSTALL_NAME + ".desktop")):
            os.makedirs(folder, exist_ok=True)
            open(os.path.join(folder, name), "wb").close()
        missing = self.shipped.file("no-such-folder")
        cases = [
            # (name, settings, what the message says)
            ("no such folder", {"LAUNCHER_APP_DIR": missing}, "LAUNCHER_APP_DIR: no such folder " + missing),
            ("a file named as the folder", {"LAUNCHER_APP_DIR": self.shipped.ini},
             "LAUNCHER_APP_DIR: no such folder " + self.shipped.ini),
            ("no such .ini", {"LAUNCHER_APP_INI": missing + ".ini"}, "LAUNCHER_APP_INI: no such file " + missing + ".ini"),
            ("a folder named as the .ini", {"LAUNCHER_APP_INI": self.shipped.app},
             "LAUNCHER_APP_INI: no such file " + self.shipped.app),
            ("the folder holds the .ini", {"LAUNCHER_APP_DIR": holds_ini},
             "LAUNCHER_APP_DIR: %s holds %s.ini, which the install step writes itself" % (holds_ini, INSTALL_NAME)),
            ("the folder holds the launcher's name", {"LAUNCHER_APP_DIR": holds_launcher},
             "LAUNCHER_APP_DIR: %s holds %s, which the install step writes itself" % (holds_launcher, INSTALL_NAME)),
            ("the folder holds the desktop entry's name", {"LAUNCHER_APP_DIR": holds_entry},
             "LAUNCHER_APP_DIR: %s holds %s.desktop, which the install step writes itself" % (holds_entry, INSTALL_NAME)),
            ("an icon that is not SVG or PNG", {"LAUNCHER_DESKTOP_ICON": self.shipped.ini},
             "LAUNCHER_DESKTOP_ICON: no such .svg or .png file " + self.shipped.ini),
            ("a name the entry cannot hold", {"LAUNCHER_PRODUCT_NAME": "100% App"},
             "LAUNCHER_PRODUCT_NAME: '100% App' cannot stand in the desktop entry"),
            ("an extension with its dot", {"LAUNCHER_FILE_EXTENSIONS": ".osm"},
             "LAUNCHER_FILE_EXTENSIONS: '.osm' is not an extension such as osm"),
            ("a scheme that is no URL scheme", {"LAUNCHER_URL_SCHEME": "my app"},
             "LAUNCHER_URL_SCHEME: 'my app' is not a URL scheme"),
        ]
        try:
            for name, settings, message in cases:
                with self.subTest(name):
                    done = self.shipped.configure(**settings)
                    self.assertNotEqual(0, done.returncode, done.stdout)
                    # CMake wraps the message's lines.
                    self.assertIn(message, " ".join(done.stderr.split()))
        finally:
            self.shipped.configure()


class CheckAndLauncherAgree(unittest.TestCase):
    """Folders laid out as an install lays them out, each given to the packaging check and to the
    launcher's own dry run: the check refuses what the launcher cannot start, before main."""

    def folder(self, ini_lines, files=(), prepare=None):
        shipped = Shipped.get()
        made = tempfile.mkdtemp(prefix="folder-", dir=shipped.scratch)
        # Hard links: a copy of the runtime that is the folder's own, with no link out of it.
        shutil.copytree(os.path.join(shipped.app, "jre"), os.path.join(made, "jre"), copy_function=os.link, symlinks=True)
        shutil.copytree(os.path.join(shipped.app, "lib"), os.path.join(made, "lib"), copy_function=os.link)
        shutil.copy2(os.path.join(shipped.build, "bin", "launcher"), os.path.join(made, INSTALL_NAME))
        with open(os.path.join(made, INSTALL_NAME + ".ini"), "wb") as f:
            f.write("".join(line + "\n" for line in ini_lines).encode())
        for path, data in files:
            # A new file, not the shipped one through its hard link.
            if os.path.exists(os.path.join(made, path)):
                os.unlink(os.path.join(made, path))
            with open(os.path.join(made, path), "wb") as f:
                f.write(data)
        if prepare:
            prepare(made)
        return made

    def test_each_folder_gets_the_same_answer_from_the_check_and_the_launcher(self):
        vm, main = "Vm=jre/lib\\\\", "Main-Class=probe.Report"
        class_path = "Class-Path=lib/app.jar:lib/util.jar"
        outside = os.path.join(Shipped.get().app, "lib", "app.jar")
        def unpacked_jar(folder):
            os.makedirs(os.path.join(folder, "app.jar", "META-INF"))
        cases = [
            # (name, .ini lines, files, prepare, what the check says (None: it passes), the launcher's status
            # (None: it does not end) and standard error)
            ("a folder that starts", [vm, class_path, main], (), None, None, 0, "Dry run"),
            ("no Vm= line", [class_path, main], (), None, "no Vm= line names the JVM directory", 1,
             "Error: No JVM directory specified"),
            ("a Vm= line without its doubled backslash", ["Vm=jre/lib", class_path, main], (), None,
             "line 1: Vm=jre/lib: the line names no JVM directory", 1, "Error: No JVM directory specified"),
            ("no Main-Class= line", [vm, class_path], (), None, "no Main-Class= line, -jar or -m names the main class", 1,
             "Error: No class name specified"),
            ("an option only the java command acts on", [vm, class_path, "Arguments=-version", main], (), None,
             "line 3: Arguments=-version: the option -version is one the java command acts on itself", 1,
             "Error: Option -version is one the java command acts on, not the VM"),
            ("-cp without its value", [vm, "Arguments=-Xmx64m -cp", main], (), None,
             "the option -cp ends Arguments= without its value", 1, "Error: Option -cp needs a value"),
            ("an argument file that is a FIFO", [vm, class_path, "Arguments=@fifo", main], (),
             lambda folder: os.mkfifo(os.path.join(folder, "fifo")),
             "the argument file fifo ", 1, "Error: Cannot read argument file fifo"),
            ("argument files past their bound", [vm, class_path, "Arguments=@big.txt @big.txt", main],
             [("big.txt", b"#" + b"-" * (9 << 20) + b"\n")], None,
             "the argument file big.txt takes the argument files past", 1,
             "Error: Argument file big.txt takes the argument files past their bound"),
            ("an argument file behind -jar's file is main's", [vm, "Arguments=-jar lib/app.jar @missing.txt"], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), "probe.Report"), None, 0, "Dry run"),
            ("a jar that is an unpacked folder", [vm, "Arguments=-jar app.jar"], (), unpacked_jar,
             "app.jar is a folder, where the launcher needs a file", 1, "Error: Cannot open jar file app.jar"),
            # The launcher starts on this machine only: the shipped folder would not.
            ("a jar that is a link out of the folder", [vm, "Class-Path=lib/out.jar:lib/util.jar", main], (),
             lambda folder: os.symlink(outside, os.path.join(folder, "lib", "out.jar")),
             "lib/out.jar leads out of the application folder", 0, "Dry run"),
            # The VM looks for a jar's Class-Path beside the jar and passes over what is not there, which
            # only a class the application needs later shows: the shipped folder must hold them.
            ("a jar whose Class-Path names jars beside it", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), "probe.Report", "Class-Path: util.jar"),
             None, 0, "Dry run"),
            ("a jar whose Class-Path names a jar by an absolute path", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), "probe.Report",
                                     "Class-Path: util.jar /usr/share/java/commons-x.jar"),
             "lib/app.jar names /usr/share/java/commons-x.jar in its manifest's Class-Path, which is not in the application folder",
             0, "Dry run"),
            ("a jar whose Class-Path names a jar that is not there", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), "probe.Report", "Class-Path: util.jar my%20lib.jar"),
             "lib/app.jar names my%20lib.jar in its manifest's Class-Path, which is not in the application folder", 0, "Dry run"),
            # The VM resolves "../" in a Class-Path entry, so a jar that names itself through it is read once.
            ("a jar whose Class-Path names itself through ..", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), "probe.Report", "Class-Path: ../lib/app.jar"),
             None, 0, "Dry run"),
            ("a VM library that is a link out of the folder", [vm, class_path, main], (),
             lambda folder: link_out(folder, os.path.join("jre", "lib", "server", "libjvm.so")),
             "jre/lib/server/libjvm.so leads out of the application folder", 0, "Dry run"),
            ("a jar of a wildcard's folder that is a link out of it", [vm, "Class-Path=lib/*", main], (),
             lambda folder: os.symlink(outside, os.path.join(folder, "lib", "out.jar")),
             "lib/out.jar leads out of the application folder", 0, "Dry run"),
            ("a jar of a wildcard's folder whose Class-Path names a jar that is not there", [vm, "Class-Path=lib/*", main], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), "probe.Report", "Class-Path: gone.jar"),
             "lib/app.jar names gone.jar in its manifest's Class-Path", 0, "Dry run"),
            ("a -jar whose manifest names no Main-Class", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: make_jar(os.path.join(folder, "lib", "app.jar"), None, "Class-Path: util.jar"),
             "lib/app.jar's manifest names no Main-Class", 1, "Error: No class name specified"),
            ("a -jar without a manifest", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: zip_jar(os.path.join(folder, "lib", "app.jar"), None),
             "lib/app.jar holds no manifest to name a Main-Class", 1, "Error: No class name specified"),
            # More entries than a zip's end record counts, and the manifest last: the VM reads the zip64
            # directory, which the check leaves to it.
            ("a zip64 -jar", [vm, "Arguments=-jar lib/app.jar"], (),
             lambda folder: zip_jar(os.path.join(folder, "lib", "app.jar"), "Main-Class: probe.Report\n", 0x10000),
             None, 0, "Dry run"),
            ("a -jar that is no jar", [vm, "Arguments=-jar lib/app.jar"], [("lib/app.jar", b"PK\x03\x04 cut short")], None,
             "lib/app.jar is no jar", 1, "Error: Cannot open jar file lib/app.jar"),
            # The VM waits for ever on a jar that is a FIFO (None: the launcher does not end).
            ("-jar's file that is a FIFO", [vm, "Arguments=-jar lib/fifo.jar"], (),
             lambda folder: os.mkfifo(os.path.join(folder, "lib", "fifo.jar")),
             "lib/fifo.jar is no regular file", None, ""),
            ("a class-path jar that is a FIFO", [vm, "Class-Path=lib/fifo.jar:lib/app.jar", main], (),
             lambda folder: os.mkfifo(os.path.join(folder, "lib", "fifo.jar")),
             "lib/fifo.jar is no regular file", None, ""),
            # The VM, not the launcher, refuses "@literal": the check passes it, the dry run stops it.
            ("--disable-@files before an @ name", [vm, class_path, "Arguments=--disable-@files @literal", main], (), None,
             None, 1, "Unrecognized option: @literal"),
        ]
        tool = os.path.join(Shipped.get().build, "bin", "launcher_check_app")
        for name, lines, files, prepare, check_says, status, launcher_says in cases:
            with self.subTest(name):
                folder = self.folder(lines, files, prepare)
                ini = os.path.join(folder, INSTALL_NAME + ".ini")
                checked = subprocess.run([tool, folder, ini, "linux", "x86-64"], capture_output=True, text=True, timeout=60)
                self.assertEqual(0 if check_says is None else 1, checked.returncode, checked.stderr)
                if check_says:
                    self.assertIn(check_says, checked.stderr)
                env = dict(os.environ, LAUNCHER_DRY_RUN="1")
                if status is None:
                    with self.assertRaises(subprocess.TimeoutExpired):
                        subprocess.run([os.path.join(folder, INSTALL_NAME)], cwd=Shipped.get().scratch, env=env,
                                       capture_output=True, timeout=3)
                    continue
                launched = subprocess.run([os.path.join(folder, INSTALL_NAME)], cwd=Shipped.get().scratch, env=env,
                                          capture_output=True, text=True, timeout=120)
                self.assertEqual(status, launched.returncode, launched.stderr)
                self.assertIn(launcher_says, launched.stderr)


    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("runuser"), "runs only as root, with runuser: the check runs as nobody")
    def test_a_user_who_cannot_read_a_jar_or_a_wildcards_folder_gets_the_same_answer(self):
        """The check reads the folder as the user who runs it, as the launcher's user will."""
        vm, main = "Vm=jre/lib\\\\", "Main-Class=probe.Report"
        cases = [
            ("a jar only its owner reads", [vm, "Class-Path=lib/app.jar:lib/util.jar", main], "lib/app.jar", 0o600,
             "lib/app.jar cannot be read: Permission denied", "Error: Error finding main class probe/Report"),
            ("a wildcard's folder only its owner lists", [vm, "Class-Path=lib/*", main], "lib", 0o711,
             "the folder lib cannot be listed", "Error: Error finding main class probe/Report"),
            ("a class-path folder only its owner lists", [vm, "Class-Path=lib/app.jar:lib/util.jar:classes", main], "classes", 0o711,
             None, "Dry run"),
        ]
        tool = os.path.join(Shipped.get().build, "bin", "launcher_check_app")
        scratch = Shipped.get().scratch
        os.chmod(scratch, 0o755)
        for name, lines, path, mode, check_says, launcher_says in cases:
            with self.subTest(name):
                folder = self.folder(lines, prepare=lambda folder: os.makedirs(os.path.join(folder, "classes")))
                os.chmod(folder, 0o755)
                # A copy of its own: the folder's file is a hard link to the shipped one, whose mode it shares.
                if os.path.isfile(os.path.join(folder, path)):
                    shutil.copy(os.path.join(folder, path), os.path.join(folder, path + ".copy"))
                    os.replace(os.path.join(folder, path + ".copy"), os.path.join(folder, path))
                os.chmod(os.path.join(folder, path), mode)
                ini = os.path.join(folder, INSTALL_NAME + ".ini")
                as_nobody = ["runuser", "-u", "nobody", "--"]
                checked = subprocess.run(as_nobody + [tool, folder, ini, "linux", "x86-64"], capture_output=True, text=True, timeout=60)
                self.assertEqual(0 if check_says is None else 1, checked.returncode, checked.stderr)
                if check_says:
                    self.assertIn(check_says, checked.stderr)
                launched = subprocess.run(as_nobody + [os.path.join(folder, INSTALL_NAME)], cwd="/", capture_output=True, text=True,
                                          env=dict(os.environ, LAUNCHER_DRY_RUN="1"), timeout=120)
                self.assertEqual(0 if check_says is None else 1, launched.returncode, launched.stderr)
                self.assertIn(launcher_says, launched.stderr)


def link_out(folder, path):
    """Makes `path` in `folder` a link to the file of the same path in the shipped application."""
    os.unlink(os.path.join(folder, path))
    os.symlink(os.path.join(Shipped.get().app, path), os.path.join(folder, path))


def make_jar(path, main_class, *manifest_lines):
    """A jar of the probe classes whose manifest names `main_class` (None: no Main-Class), and `manifest_lines`."""
    manifest = path + ".mf"
    with open(manifest, "wb") as f:
        main = ("Main-Class: " + main_class,) if main_class else ()
        f.write("".join(line + "\n" for line in main + manifest_lines).encode())
    if os.path.exists(path):
        os.unlink(path)
    run(os.path.join(JDK, "bin", "jar"), "--create", "--file", path, "--manifest", manifest, "-C", os.path.join(CLASSES, "probe"), ".")
    os.unlink(manifest)


def zip_jar(path, manifest, fillers=0):
    """A jar of the probe classes made as a zip tool makes it: `fillers` empty entries after the classes,
    then the manifest (None: none)."""
    os.unlink(path)  # a hard link to the vendor's jar, which stays as it is
    with zipfile.ZipFile(path, "w") as jar:
        root = os.path.join(CLASSES, "probe")
        for folder, _, names in sorted(os.walk(root)):
            for name in sorted(names):
                jar.write(os.path.join(folder, name), os.path.relpath(os.path.join(folder, name), root))
        for number in range(fillers):
            jar.writestr("filler/%d" % number, b"")
        if manifest is not None:
            jar.writestr("META-INF/MANIFEST.MF", manifest)


if __name__ == "__main__":
    SOURCE, BUILD, CLASSES, JDK = (os.path.realpath(path) for path in sys.argv[1:5])
    try:
        unittest.main(argv=sys.argv[:1] + sys.argv[5:])
    finally:
        Shipped.remove()
