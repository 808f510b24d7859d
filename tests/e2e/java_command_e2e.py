#!/usr/bin/env python3
"""What the java command accepts in the places the launcher reads, against the JDK's real VM: class-path
wildcards, and the java command's own options in Arguments=: module options with their value behind a
blank, class-path options, argument files, -jar and -m.

    java_command_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The application folders and launches come from the end-to-end suite's helpers (launcher_e2e.py beside
this file).
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402

TRACE = "trace.txt"


def make_jar(path, source_set):
    """A jar of one fixture source set's classes."""
    subprocess.run([os.path.join(e2e.JDK, "bin", "jar"), "--create", "--file", path,
                    "-C", os.path.join(e2e.CLASSES, source_set), "."], check=True)


def trace_events(app):
    with open(os.path.join(app.start, TRACE), encoding="utf-8") as file:
        return [line.split("]  ", 1)[1] for line in file.read().splitlines()[1:]]


class ClassPathWildcards(e2e.LauncherTest):
    def lib_folder(self, app):
        """lib/ with the probe and its ZemSystem in two jars, beside what a wildcard passes over: a text
        file, a jar in a subfolder and a folder named like a jar."""
        lib = os.path.join(app.dir, "lib")
        os.makedirs(os.path.join(lib, "sub"))
        os.makedirs(os.path.join(lib, "folder.jar"))
        make_jar(os.path.join(lib, "probe.jar"), "probe")
        make_jar(os.path.join(lib, "Zem.JAR"), "zem-set")
        make_jar(os.path.join(lib, "sub", "hidden.jar"), "zem-no-field")
        e2e.write_file(os.path.join(lib, "readme.txt"), b"not a jar\n")
        return lib

    def test_a_wildcard_stands_for_the_jars_of_its_folder_in_name_order(self):
        cases = [
            ("folder wildcard", "lib/*", "lib/Zem.JAR:lib/probe.jar"),
            ("among other entries, an empty wildcard folder and a missing one",
             "first:lib/*:empty/*:missing/*:last", "first:lib/Zem.JAR:lib/probe.jar:last"),
            ("the working directory", "*", "Zem.JAR:probe.jar"),
        ]
        for name, written, expanded in cases:
            with self.subTest(name):
                app = e2e.new_app(self)
                lib = self.lib_folder(app)
                os.mkdir(os.path.join(app.dir, "empty"))
                if written == "*":
                    for jar in ("probe.jar", "Zem.JAR"):
                        os.rename(os.path.join(lib, jar), os.path.join(app.dir, jar))
                e2e.write_file(os.path.join(app.dir, "launcher.ini"),
                               e2e.config(e2e.jdk_vm_line(), "Class-Path=" + written, "Main-Class=probe.Report"))
                report = self.report(e2e.launch(app, env={"TRACE_LAUNCHER": TRACE}))
                self.assertEqual(expanded, report["properties"]["java.class.path"])
                self.assertEqual("false", report["testMode"])
                events = trace_events(app)
                self.assertIn("VM option 2: -Djava.class.path=" + expanded, events)
                jars = expanded.split(":")
                jars = [jar for jar in jars if jar.endswith((".jar", ".JAR"))]
                entry = "*" if written == "*" else "lib/*"
                self.assertIn("class path wildcard %s: 2 jars, %s" % (entry, ", ".join(jars)), events)
                for folder in ("empty", "missing"):
                    if folder + "/*" in written:
                        reason = "holds none" if folder == "empty" else "cannot be read"
                        self.assertIn("hint: the class path wildcard %s/* stands for no jar: its folder %s"
                                      % (folder, reason), events)

    def test_a_star_elsewhere_is_part_of_a_name(self):
        app = e2e.new_app(self)
        self.lib_folder(app)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"),
                       e2e.config(e2e.jdk_vm_line(), "Class-Path=lib/*.jar", "Main-Class=probe.Report"))
        process = e2e.launch(app, env={"TRACE_LAUNCHER": TRACE})
        self.assert_failure(process, e2e.error_output("Error finding main class probe/Report\n"))
        self.assertIn("hint: the class path entry lib/*.jar does not exist", trace_events(app))


class JavaCommandOptions(e2e.LauncherTest):
    def app(self, arguments, class_path=None, main_class="probe.Report"):
        app = e2e.new_app(self)
        class_path = e2e.class_path("probe", "zem-set") if class_path is None else class_path
        lines = [e2e.jdk_vm_line(), "Arguments=" + arguments, "Main-Class=" + main_class]
        if class_path:
            lines.insert(1, "Class-Path=" + class_path)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"), e2e.config(*lines))
        return app

    def test_add_opens_with_its_value_behind_a_blank_opens_the_package(self):
        for arguments, opened in (("--add-opens java.base/java.lang=ALL-UNNAMED", True), ("-Xmx64m", False)):
            with self.subTest(arguments):
                process = e2e.launch(self.app(arguments, main_class="probe.OpensLang"))
                if opened:
                    self.assertEqual({"opened": True}, self.report(process))
                else:
                    self.assertIn(b"InaccessibleObjectException", process.stderr)

    def test_a_class_path_option_replaces_the_class_path_lines(self):
        app = self.app("-Xmx64m -cp lib/* -Dafter=1", class_path="nowhere")
        os.mkdir(os.path.join(app.dir, "lib"))
        make_jar(os.path.join(app.dir, "lib", "probe.jar"), "probe")
        make_jar(os.path.join(app.dir, "lib", "zem.jar"), "zem-set")
        report = self.report(e2e.launch(app, env={"TRACE_LAUNCHER": TRACE}))
        self.assertEqual("lib/probe.jar:lib/zem.jar", report["properties"]["java.class.path"])
        self.assertEqual(("1", "false"), (report["properties"]["after"], report["testMode"]))
        self.assertIn("class path option: lib/*; it replaces the class path of the Class-Path= lines, nowhere",
                      trace_events(app))

    def test_an_argument_file_with_quotes_and_comments(self):
        app = self.app("-Dbefore=1 @conf/options.txt -Dafter=2")
        os.mkdir(os.path.join(app.dir, "conf"))
        e2e.write_file(os.path.join(app.dir, "conf", "options.txt"),
                       b"# options of the application\n"
                       b"\"-Dgreeting=hello world\"  -Dpath=C:\\app\\lib # a comment -Dnot=1\n"
                       b"'-Dquoted=C:\\\\app' \"-Dlong=one \\\n    two\"\n")
        properties = self.report(e2e.launch(app))["properties"]
        self.assertEqual(("1", "hello world", "C:\\app\\lib", "C:\\app", "one two", None, "2"),
                         tuple(properties.get(name) for name in
                               ("before", "greeting", "path", "quoted", "long", "not", "after")))

    def test_a_doubled_at_sign_or_one_behind_disable_at_files_is_an_option_not_a_file(self):
        for arguments in ("@@options.txt", "--disable-@files @options.txt"):
            with self.subTest(arguments):
                app = self.app(arguments)
                # A file that is there, so that only reading it as an option gives the VM's message.
                e2e.write_file(os.path.join(app.dir, "options.txt"), b"-Dfrom.file=yes\n")
                process = e2e.launch(app)
                self.assertEqual(1, process.returncode)
                self.assertIn(b"Unrecognized option: @options.txt", process.stderr)

    def test_each_option_the_launcher_cannot_take_has_its_message(self):
        cases = [
            ("-version", "Option -version is one the java command acts on, not the VM\n"),
            ("-Xmx64m -jar", "Option -jar needs a value\n"),
            ("-XshowSettings:properties", "Option -XshowSettings:properties is one the java command acts on, not the VM\n"),
            ("-Xmx64m --add-opens", "Option --add-opens needs a value\n"),
            ("@missing.txt", "Cannot read argument file missing.txt\n"),
            # A FIFO that no one writes to would hold the launch for ever.
            ("@fifo", "Cannot read argument file fifo\n"),
            # All argument files together hold at most 16 MiB and 100000 options.
            ("@comments.txt -Xss1m @comments.txt", "Argument file comments.txt takes the argument files past their bound\n"),
            ("@many.txt", "Argument file many.txt takes the argument files past their bound\n"),
        ]
        files = {"comments.txt": b"#" + b"-" * (9 << 20) + b"\n", "many.txt": b"-Dp=1 " * 100001}
        for arguments, message in cases:
            with self.subTest(arguments):
                app = self.app(arguments)
                os.mkfifo(os.path.join(app.dir, "fifo"))
                for name in files:
                    if "@" + name in arguments:
                        e2e.write_file(os.path.join(app.dir, name), files[name])
                process = e2e.launch(app, env={"TRACE_LAUNCHER": TRACE})
                self.assert_failure(process, e2e.error_output(message))
                self.assertEqual("message: " + message.rstrip("\n"), trace_events(app)[-1])

    def test_argument_files_just_within_their_bound_are_read(self):
        """The 100000 options the bound allows, in two files, beside the 100001 of the table above."""
        app = self.app("@first.txt -Dbetween=1 @second.txt")
        e2e.write_file(os.path.join(app.dir, "first.txt"), b"-Dp=1 " * 99999)
        e2e.write_file(os.path.join(app.dir, "second.txt"), b"-Dlast=yes\n")
        properties = self.report(e2e.launch(app))["properties"]
        self.assertEqual(("1", "1", "yes"), tuple(properties.get(name) for name in ("p", "between", "last")))


MODULE_MAIN = """package com.ex;
public class Main {
    public static void main(String[] args) {
        StringBuilder out = new StringBuilder("PROBE {\\"module\\":\\"" + Main.class.getModule().getName() + "\\",\\"args\\":[");
        for (int i = 0; i < args.length; i++) out.append(i > 0 ? "," : "").append("\\"").append(args[i]).append("\\"");
        out.append("],\\"command\\":\\"").append(System.getProperty("sun.java.command")).append("\\"}");
        System.out.println(out);
    }
}
"""


def modular_jar(folder):
    """mods/app.jar in `folder`: module app, whose descriptor names com.ex.Main as its main class."""
    source = tempfile.mkdtemp(prefix="module-src-", dir=folder)
    os.makedirs(os.path.join(source, "com", "ex"))
    e2e.write_file(os.path.join(source, "module-info.java"), b"module app { }\n")
    e2e.write_file(os.path.join(source, "com", "ex", "Main.java"), MODULE_MAIN.encode())
    classes = os.path.join(source, "classes")
    subprocess.run([os.path.join(e2e.JDK, "bin", "javac"), "-d", classes, os.path.join(source, "module-info.java"),
                    os.path.join(source, "com", "ex", "Main.java")], check=True)
    os.makedirs(os.path.join(folder, "mods"))
    subprocess.run([os.path.join(e2e.JDK, "bin", "jar"), "--create", "--file", os.path.join(folder, "mods", "app.jar"),
                    "--main-class", "com.ex.Main", "-C", classes, "."], check=True)


def application_jar(path, main_class, *manifest_lines, source_set="probe"):
    """A jar of a fixture source set whose manifest names `main_class` (none when None) and `manifest_lines`."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    manifest = os.path.join(os.path.dirname(path), "manifest.txt")
    lines = (["Main-Class: " + main_class] if main_class else []) + list(manifest_lines)
    e2e.write_file(manifest, "".join(line + "\n" for line in lines).encode())
    subprocess.run([os.path.join(e2e.JDK, "bin", "jar"), "--create", "--file", path, "--manifest", manifest,
                    "-C", os.path.join(e2e.CLASSES, source_set), "."], check=True)


class JarAndModule(e2e.LauncherTest):
    def app(self, arguments):
        app = e2e.new_app(self)
        e2e.write_file(os.path.join(app.dir, "launcher.ini"),
                       e2e.config(e2e.jdk_vm_line(), "Class-Path=nowhere", "Arguments=" + arguments,
                                  "Main-Class=no.such.Main"))
        return app

    def test_a_jar_runs_the_main_class_of_its_manifest(self):
        # As with java, what follows the jar is main's, an argument file's name included.
        app = self.app("-Xmx64m -jar lib/app.jar first @files.txt")
        e2e.write_file(os.path.join(app.dir, "files.txt"), b"secret.txt other.txt\n")
        application_jar(os.path.join(app.dir, "lib", "app.jar"), "probe.Report", "Class-Path: zem.jar")
        make_jar(os.path.join(app.dir, "lib", "zem.jar"), "zem-set")
        report = self.report(e2e.launch(app, ["second"], env={"TRACE_LAUNCHER": TRACE}))
        properties = report["properties"]
        self.assertEqual(("lib/app.jar", "lib/app.jar first @files.txt second", "false"),
                         (properties["java.class.path"], properties["sun.java.command"], report["testMode"]))
        self.assertEqual([e2e.units("first"), e2e.units("@files.txt"), e2e.units("second")], report["args"])
        self.assertIn("the manifest of lib/app.jar names the Main-Class probe.Report", trace_events(app))

    def test_a_jar_manifest_opens_packages_as_with_java(self):
        app = self.app("-jar app.jar")
        application_jar(os.path.join(app.dir, "app.jar"), "probe.OpensLang", "Add-Opens: java.base/java.lang")
        self.assertEqual({"opened": True}, self.report(e2e.launch(app)))

    def test_a_module_runs_its_main_class(self):
        cases = [
            ("module and class", "-p mods -m app/com.ex.Main one", "app/com.ex.Main one two"),
            ("the descriptor's main class", "--module-path mods --module app one", "app one two"),
            ("the = form", "--module-path=mods --module=app one", "app one two"),
            # As with java, what follows the module goes to main as it stands, argument file names included.
            ("an argument file behind the module", "-p mods -m app @files.txt @@x", "app @files.txt @@x two"),
            ("an argument file behind the = form", "-p mods --module=app @files.txt", "app @files.txt two"),
            ("the module from an argument file", "-p mods @module.txt @files.txt", "app @files.txt two"),
        ]
        for name, arguments, command in cases:
            with self.subTest(name):
                app = self.app(arguments)
                modular_jar(app.dir)
                e2e.write_file(os.path.join(app.dir, "files.txt"), b"secret.txt other.txt\n")
                e2e.write_file(os.path.join(app.dir, "module.txt"), b"-m app\n")
                process = e2e.launch(app, ["two"])
                self.assertEqual((0, b""), (process.returncode, process.stderr), process.stderr)
                line = [l for l in process.stdout.splitlines() if l.startswith(b"PROBE ")][0]
                self.assertEqual({"module": "app", "args": command.split(" ")[1:], "command": command},
                                 json.loads(line[len(b"PROBE "):]))

    def test_what_a_jar_or_module_lacks_has_its_message(self):
        cases = [
            ("a jar that does not exist", "-jar missing.jar", None, "Cannot open jar file missing.jar\n"),
            ("a jar whose manifest names no main class", "-jar app.jar",
             lambda app: application_jar(os.path.join(app.dir, "app.jar"), None), "No class name specified\n"),
            ("a jar whose main class is not in it", "-jar app.jar",
             lambda app: application_jar(os.path.join(app.dir, "app.jar"), "no.such.Main"),
             "Error finding main class no/such/Main\n"),
            ("a jar whose main class has no static main", "-jar app.jar",
             lambda app: application_jar(os.path.join(app.dir, "app.jar"), "probe.InstanceMain"),
             "Error finding static main method for class probe/InstanceMain\n"),
        ]
        for name, arguments, prepare, message in cases:
            for env in ({}, {"LAUNCHER_DRY_RUN": "1"}):
                with self.subTest(name, **env):
                    app = self.app(arguments)
                    if prepare:
                        prepare(app)
                    self.assert_failure(e2e.launch(app, env=env), e2e.error_output(message))

    def test_a_dry_run_finds_the_main_class_of_a_jar_or_a_module(self):
        cases = [
            ("a jar", "-jar app.jar", lambda app: application_jar(os.path.join(app.dir, "app.jar"), "probe.Report"),
             "probe.Report"),
            ("a module and its class", "-p mods -m app/com.ex.Main", lambda app: modular_jar(app.dir), "com.ex.Main"),
            ("a module's descriptor", "-p mods -m app", lambda app: modular_jar(app.dir), "com.ex.Main"),
        ]
        for name, arguments, prepare, main_class in cases:
            with self.subTest(name):
                app = self.app(arguments)
                prepare(app)
                process = e2e.launch(app, ["one"], env={"LAUNCHER_DRY_RUN": "1"})
                self.assertEqual((0, e2e.dry_run_output(main_class), b""),
                                 (process.returncode, process.stderr, process.stdout))


    def test_a_dry_run_runs_what_java_dry_run_runs_and_no_more(self):
        # Each row: the launcher's status, what runs (the marks the fixtures print), and the java
        # command's status before JDK 25 and from it, where java runs a main that is not static or not
        # public. The launcher's own start calls a static main through JNI, which takes one that is not
        # public and no other: its dry run says what its start would do.
        probe = os.path.join(e2e.CLASSES, "probe")
        agent_jar = lambda app: application_jar(os.path.join(app.dir, "app.jar"), "probe.InitRuns",
                                                "Launcher-Agent-Class: probe.Agent")
        def missing_type(app):
            """cls/UsesMissing, whose method that is not public takes a type the class path lacks."""
            source = os.path.join(app.dir, "src")
            os.makedirs(source)
            e2e.write_file(os.path.join(source, "Missing.java"), b"class Missing {}\n")
            e2e.write_file(os.path.join(source, "UsesMissing.java"),
                           b"public class UsesMissing { public static void main(String[] a) {} static void f(Missing m) {} }\n")
            subprocess.run([os.path.join(e2e.JDK, "bin", "javac"), "-d", os.path.join(app.dir, "cls"),
                            os.path.join(source, "Missing.java"), os.path.join(source, "UsesMissing.java")], check=True)
            os.unlink(os.path.join(app.dir, "cls", "Missing.class"))
        cases = [
            ("a static initializer with a side effect", "-cp %s probe.InitRuns" % probe, None, 0, [], (0, 0)),
            ("a signature that names a type the class path lacks", "-cp cls UsesMissing", missing_type, 0, [], (0, 0)),
            ("a static initializer that starts a thread", "-cp %s probe.InitStartsThread" % probe, None, 0, [], (0, 0)),
            ("a main its class inherits", "-cp %s probe.InheritsMain" % probe, None, 0, [], (0, 0)),
            ("no main", "-cp %s probe.NoMain" % probe, None, 1, [], (1, 1)),
            ("a main that is not static", "-cp %s probe.InstanceMain" % probe, None, 1, [], (1, 0)),
            ("a static main that is not public", "-cp %s probe.PackageMain" % probe, None, 0, [], (1, 0)),
            ("a static main that is not public, inherited", "-cp %s probe.InheritsPackageMain" % probe, None, 0, [], (1, 0)),
            ("a jar with a Main-Class", "-jar app.jar",
             lambda app: application_jar(os.path.join(app.dir, "app.jar"), "probe.InitStartsThread"), 0, [], (0, 0)),
            ("a jar without a Main-Class", "-jar app.jar",
             lambda app: application_jar(os.path.join(app.dir, "app.jar"), None), 1, [], (1, 1)),
            ("a module and its class", "-p mods -m app/com.ex.Main", lambda app: modular_jar(app.dir), 0, [], (0, 0)),
            ("a jar with a Launcher-Agent-Class", "-jar app.jar", agent_jar, 0, [b"agent ran"], (0, 0)),
        ]
        with open(os.path.join(e2e.JDK, "release"), encoding="utf-8") as release:
            version = [line for line in release.read().splitlines() if line.startswith("JAVA_VERSION=")][0]
        from_25 = int(version.split('"')[1].split(".")[0]) >= 25
        for name, arguments, prepare, status, ran, java_status in cases:
            with self.subTest(name):
                app = self.app(arguments)
                if arguments.startswith("-cp "):
                    # The launcher's Arguments= end before the main class, which Main-Class= names.
                    options, main_class = arguments.rsplit(" ", 1)
                    e2e.write_file(os.path.join(app.dir, "launcher.ini"),
                                   e2e.config(e2e.jdk_vm_line(), "Arguments=" + options, "Main-Class=" + main_class))
                if prepare:
                    prepare(app)
                java = subprocess.run([os.path.join(e2e.JDK, "bin", "java"), "--dry-run", *arguments.split(" ")],
                                      cwd=app.dir, env=e2e.environment(), capture_output=True, timeout=e2e.TIMEOUT_SECONDS)
                launched = e2e.launch(app, ["one"], env={"LAUNCHER_DRY_RUN": "1"})
                self.assertEqual((java_status[from_25], ran), (java.returncode, java.stdout.splitlines()), java.stderr)
                self.assertEqual((status, ran), (launched.returncode, launched.stdout.splitlines()), launched.stderr)


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
