#!/usr/bin/env python3
"""Variables in the .ini, Working-Directory= and the executable's own path, against the JDK's real VM:
%NAME% from the environment, %EXEDIR% and %STARTDIR%, the start folder kept as the working directory
while the .ini's relative paths are still found beside the executable, -Djpackage.app-path, and an
application that starts itself again.

    variables_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The application folders and launches come from the end-to-end suite's helpers (launcher_e2e.py beside
this file).
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402

WIDE = "Stra\u00dfe \u20ac \U0001d11e"


def local_app(test, *lines, folders=("app", "start")):
    """An application folder whose .ini names everything relative to it: the JDK through the link jre,
    the fixture classes copied into classes/."""
    app = e2e.new_app(test, folders=folders)
    os.symlink(e2e.JDK, os.path.join(app.dir, "jre"))
    shutil.copytree(os.path.join(e2e.CLASSES, "probe"), os.path.join(app.dir, "classes"))
    e2e.write_file(os.path.join(app.dir, "launcher.ini"), e2e.config(*lines))
    return app


def make_jar(path, source_set, main_class):
    subprocess.run([os.path.join(e2e.JDK, "bin", "jar"), "--create", "--file", path, "--main-class", main_class,
                    "-C", os.path.join(e2e.CLASSES, source_set), "."], check=True)


def traced(test, app, args=(), env=None):
    """The launch with its trace, and the trace's VM options in order."""
    trace = os.path.join(app.start, "trace.txt")
    process = e2e.launch(app, args, env=dict(env or {}, TRACE_LAUNCHER=trace))
    with open(trace, encoding="utf-8") as file:
        events = [line.split("]  ", 1)[1] for line in file.read().splitlines()[1:]]
    options = [event.split(": ", 1)[1] for event in events if event.startswith("VM option ")]
    return process, events, options


def output_lines(process, start):
    return [line for line in process.stdout.decode().splitlines() if line.startswith(start)]


class Variables(e2e.LauncherTest):
    def test_environment_variables_and_the_launchers_own_in_folders_with_blanks(self):
        app = local_app(self, "Vm=%EXEDIR%/jre/lib\\\\", "Class-Path=%EXEDIR%/classes", "Main-Class=probe.Report",
                        "Arguments=-Dwide=%LAUNCHER_E2E_WIDE% -Dunset=%LAUNCHER_E2E_UNSET% -Dexe=%EXEDIR% "
                        "-Dstart=%STARTDIR% -Dpercent=100% -XX:ErrorFile=%STARTDIR%/hs_err_%p.log",
                        folders=("my app", "my start"))
        properties = self.report(e2e.launch(app, env={"LAUNCHER_E2E_WIDE": WIDE, "LAUNCHER_E2E_UNSET": None}))["properties"]
        self.assertEqual({"wide": WIDE, "unset": "%LAUNCHER_E2E_UNSET%", "exe": app.dir, "start": app.start,
                          "percent": "100%", "java.class.path": app.dir + "/classes"},
                         {name: properties[name] for name in ("wide", "unset", "exe", "start", "percent", "java.class.path")})

    def test_the_trace_shows_a_value_before_and_after_its_variables(self):
        app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.Report",
                        "Arguments=-Dx=%LAUNCHER_E2E_WIDE% -Dy=%LAUNCHER_E2E_UNSET%")
        process, events, _ = traced(self, app, env={"LAUNCHER_E2E_WIDE": WIDE, "LAUNCHER_E2E_UNSET": None})
        self.report(process)
        self.assertEqual(["Arguments= option 1 before its variables: -Dx=%LAUNCHER_E2E_WIDE%",
                          "Arguments= option 1 after its variables: -Dx=" + WIDE],
                         [event for event in events if "its variables" in event])


class WorkingDirectory(e2e.LauncherTest):
    def test_the_start_folder_with_relative_paths_of_the_ini_still_found_beside_the_executable(self):
        app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.ReadsFile",
                        "Working-Directory=%STARTDIR%")
        e2e.write_file(os.path.join(app.start, WIDE + ".txt"), b"found in the start folder\n")
        process = e2e.launch(app, [WIDE + ".txt"])
        self.assertEqual((0, b""), (process.returncode, process.stderr), process.stderr.decode(errors="replace"))
        self.assertEqual(["READ %s.txt: found in the start folder" % WIDE], output_lines(process, "READ"))

    def test_the_working_directory_and_what_is_made_absolute(self):
        cases = [
            ("no key: the executable's folder, paths as written", [], lambda app: app.dir, "classes"),
            ("the start folder", ["Working-Directory=%STARTDIR%"], lambda app: app.start, "{dir}/classes"),
            ("a folder relative to the executable's", ["Working-Directory=work"], lambda app: app.dir + "/work",
             "{dir}/classes"),
            ("an empty value: the executable's folder", ["Working-Directory=%STARTDIR%", "Working-Directory="],
             lambda app: app.dir, "classes"),
        ]
        for name, lines, working, class_path in cases:
            with self.subTest(name):
                app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.Report", *lines)
                os.mkdir(os.path.join(app.dir, "work"))
                process, events, options = traced(self, app)
                # The launcher's own look at the class path finds what the VM finds.
                self.assertEqual([], [event for event in events if "does not exist" in event])
                self.assertEqual((working(app), class_path.format(dir=app.dir)),
                                 (lambda p: (p["user.dir"], p["java.class.path"]))(self.report(process)["properties"]))
                self.assertEqual(["-Duser.start.dir=" + app.start, "-Djava.class.path=" + class_path.format(dir=app.dir),
                                  "-Dsun.java.command=probe.Report", "-Djpackage.app-path=" + app.exe], options)

    def test_an_argument_file_a_jar_and_a_module_path_are_found_beside_the_executable(self):
        app = local_app(self, "Vm=jre/lib\\\\", "Working-Directory=%STARTDIR%",
                        "Arguments=@conf/jvm.options -p mods --upgrade-module-path upgrades -jar lib/app.jar one")
        for folder in ("conf", "lib", "mods", "upgrades"):
            os.mkdir(os.path.join(app.dir, folder))
        e2e.write_file(os.path.join(app.dir, "conf", "jvm.options"), b"-Dfrom.file=yes\n")
        make_jar(os.path.join(app.dir, "lib", "app.jar"), "probe", "probe.Report")
        process, events, options = traced(self, app)
        report = self.report(process)
        self.assertEqual(("yes", app.dir + "/lib/app.jar", "lib/app.jar one", app.start),
                         tuple(report["properties"][name] for name in
                               ("from.file", "java.class.path", "sun.java.command", "user.dir")))
        self.assertIn("--module-path=%s/mods" % app.dir, options)
        self.assertIn("--upgrade-module-path=%s/upgrades" % app.dir, options)
        self.assertIn("made absolute against the executable's folder: lib/app.jar as %s/lib/app.jar" % app.dir, events)

    def test_a_folder_that_holds_the_path_separator_is_named_in_a_hint(self):
        # Linux keeps no short names: the class path made absolute splits at the folder's ":", and the
        # trace names the folder.
        app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.Report",
                        "Working-Directory=%STARTDIR%", folders=("My:Apps", "start"))
        process, events, options = traced(self, app)
        self.assert_failure(process, e2e.error_output("Error finding main class probe/Report\n"))
        self.assertIn("-Djava.class.path=%s/classes" % app.dir, options)
        self.assertIn("hint: the path %s/classes holds ':', which separates the entries of a path list, so the VM takes "
                      "it as two; the folder %s holds it: move the application to a folder without it, or leave "
                      "Working-Directory= out, so that the entries stay relative" % (app.dir, app.dir), events)

    def test_a_folder_that_cannot_be_entered_ends_the_launch(self):
        app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.Report", "Working-Directory=missing")
        self.assert_failure(e2e.launch(app), e2e.error_output("Cannot change current directory to %s/missing" % app.dir))


class AppPath(e2e.LauncherTest):
    def test_the_executable_is_named_unless_the_vendor_names_another(self):
        cases = [("the launcher's", [], lambda app: app.exe),
                 ("the vendor's", ["Arguments=-Djpackage.app-path=/usr/bin/tool"], lambda app: "/usr/bin/tool")]
        for name, lines, expected in cases:
            with self.subTest(name):
                app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.Report", *lines)
                process, _, options = traced(self, app)
                self.assertEqual(expected(app), self.report(process)["properties"]["jpackage.app-path"])
                self.assertEqual(["-Djpackage.app-path=" + expected(app)],
                                 [option for option in options if option.startswith("-Djpackage.app-path")])

    def test_an_application_that_starts_itself_again(self):
        java = os.path.join(e2e.JDK, "bin", "java")
        cases = [
            ("through jpackage.app-path, through the launcher", "app-path", 0, lambda app: app.exe, b""),
            ("through java with the input arguments that are options", "input-arguments", 0, lambda app: java, b""),
            # The launcher's hook names are input arguments too, which java takes for the main class.
            ("through java with every input argument", "input-arguments-as-they-are", 1, None,
             b"Error: Could not find or load main class abort\nCaused by: java.lang.ClassNotFoundException: abort\n"),
        ]
        for name, how, status, program, stderr in cases:
            with self.subTest(name):
                app = local_app(self, "Vm=jre/lib\\\\", "Class-Path=classes", "Main-Class=probe.Restarts")
                process = e2e.launch(app, [how])
                self.assertEqual((status, stderr), (process.returncode, process.stderr))
                restarted = output_lines(process, "RESTARTED")
                if program:
                    self.assertEqual(1, len(restarted), process.stdout)
                    self.assertTrue(restarted[0].startswith("RESTARTED %s by %s with [" % (how, program(app))), restarted)
                else:
                    self.assertEqual([], restarted)


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
