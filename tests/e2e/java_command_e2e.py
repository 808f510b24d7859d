#!/usr/bin/env python3
"""What the java command accepts in the places the launcher reads, against the JDK's real VM: class-path
wildcards.

    java_command_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The application folders and launches come from the end-to-end suite's helpers (launcher_e2e.py beside
this file).
"""
import os
import subprocess
import sys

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


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
