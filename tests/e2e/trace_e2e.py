#!/usr/bin/env python3
"""The launch trace of the native launcher against the JDK's real VM: what it says for the success path
and for each kind of failure, that it changes nothing in the launch, and where it goes.

    trace_e2e.py <launcher> <fixture classes dir> <JDK home> [unittest options]

The application folders, configuration lines and launches come from the end-to-end suite's helpers
(launcher_e2e.py beside this file).
"""
import collections
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e as e2e  # noqa: E402

TRACE = "trace.txt"
LINE = re.compile(r"^ +\d+ ms  \[\d+\]  (.*)$")

Case = collections.namedtuple("Case", "name config prepare env args message events")


def trace_events(text):
    """The events of the one run in a trace, without their times; fails on any line of another form."""
    lines = text.splitlines()
    assert lines and lines[0].startswith("==== launcher trace, "), lines[:1]
    events = []
    for line in lines[1:]:
        match = LINE.match(line)
        assert match, "not a trace line: %r" % line
        events.append(match.group(1))
    return events


def newer_class(app):
    """probe/Report.class in app/newer with a major version ten above the one javac wrote."""
    folder = os.path.join(app.dir, "newer", "probe")
    os.makedirs(folder)
    with open(os.path.join(e2e.CLASSES, "probe", "probe", "Report.class"), "rb") as file:
        data = bytearray(file.read())
    major = struct.unpack_from(">H", data, 6)[0] + 10
    struct.pack_into(">H", data, 6, major)
    e2e.write_file(os.path.join(folder, "Report.class"), bytes(data))
    return major


def text_as_library(app):
    os.makedirs(os.path.join(app.dir, "jvm", "server"))
    e2e.write_file(os.path.join(app.dir, "jvm", "server", "libjvm.so"), b"not a library, only text\n" * 40)


def run_lines(sets=("probe", "zem-set")):
    return e2e.jdk_vm_line(), "Class-Path=" + e2e.class_path(*sets)


class TraceTest(e2e.LauncherTest):
    def launch_traced(self, app, args=(), env=None, trace=TRACE, **options):
        environment = dict(env or {})
        environment["TRACE_LAUNCHER"] = trace
        return e2e.launch(app, args, env=environment, **options)

    def events(self, app, name=TRACE):
        with open(os.path.join(app.start, name), encoding="utf-8", errors="replace") as file:
            return trace_events(file.read())

    def assert_in_order(self, expected, events):
        """Each expected pattern matches a whole event, in this order among the others."""
        position = 0
        for pattern in expected:
            for index in range(position, len(events)):
                if re.fullmatch(pattern, events[index]):
                    position = index + 1
                    break
            else:
                self.fail("no event %r after event %d in:\n%s" % (pattern, position, "\n".join(events)))


class WhatTheTraceSays(TraceTest):
    def test_the_success_path_from_start_to_exit(self):
        config = e2e.app_config("probe.Report", ("probe", "zem-set"), "Arguments=-Xmx64m")
        app = e2e.new_app(self, config)
        process = self.launch_traced(app, ["one", "two"])
        self.report(process)
        lib = re.escape(os.path.join(e2e.JDK, "lib"))
        self.assert_in_order([
            r"start: launcher [0-9.]+, 64-bit, process \d+",
            r"command line: %s one two" % re.escape(app.exe),
            r"start directory: %s" % re.escape(app.start),
            r"executable: %s" % re.escape(app.exe),
            r"environment: PATH holds %d characters, DEBUG_LAUNCHER is not set" % len(e2e.BASE_PATH),
            r"config file %s/launcher.ini: %d bytes, read as UTF-8" % (re.escape(app.dir), len(config)),
            r"line 1: Vm=%s\\\\: directory %s, full path %s, put in front of PATH, which now holds %d characters"
            % (lib, lib, lib, len(e2e.JDK) + len("/lib:") + len(e2e.BASE_PATH)),
            r"line 2: Class-Path=%s; the class path now holds %d characters"
            % (re.escape(e2e.class_path("probe", "zem-set")), len(e2e.class_path("probe", "zem-set"))),
            r"line 3: Main-Class=probe.Report",
            r"line 4: Arguments=-Xmx64m",
            r"VM option 1: -Duser.start.dir=%s" % re.escape(app.start),
            r"VM option 2: -Xmx64m",
            r"VM option 3: -Djava.class.path=%s" % re.escape(e2e.class_path("probe", "zem-set")),
            r"VM option 4: -Dsun.java.command=probe.Report one two",
            r"main class: probe/Report",
            r"library %s/client/libjvm.so: not loaded: .*No such file or directory" % lib,
            r"library %s/server/libjvm.so: loaded" % lib,
            r"VM hooks of the launcher's own, handed over in front of the VM options: abort, exit, vfprintf",
            r"JNI_CreateJavaVM returned JNI_OK \(0\) after \d+ ms",
            r"test mode: testModeCapable set to false",
            r"calling probe/Report.main with 2 arguments",
            r"main returned",
            r"DetachCurrentThread returned JNI_OK \(0\), DestroyJavaVM JNI_OK \(0\)",
            r"exit status 0",
        ], self.events(app))
        self.assertFalse([event for event in self.events(app) if event.startswith("hint:")])

    def test_an_exception_text_is_traced_as_utf8(self):
        """JNI gives a string's text in modified UTF-8, where U+0000 and characters past U+FFFF differ."""
        app = e2e.new_app(self, e2e.app_config("probe.ThrowsText"))
        process = self.launch_traced(app)
        self.assertEqual(1, process.returncode, process.stderr)
        with open(os.path.join(app.start, TRACE), "rb") as file:
            data = file.read()
        self.assertIn("main threw java.lang.IllegalStateException: smile \U0001F600, nul \0 end\n".encode("utf-8"), data)

    def test_causes_are_read_within_the_local_references_the_vm_sets_aside(self):
        """Under -Xcheck:jni the VM warns when a native frame holds more local references than it set aside
        (32): reading twenty causes must hold no more than one level's at a time."""
        app = e2e.new_app(self, e2e.app_config("probe.Causes", ("probe", "zem-set"), "Arguments=-Xcheck:jni"))
        process = self.launch_traced(app, ["chain"])
        self.assertEqual(1, process.returncode, process.stderr)
        with open(os.path.join(app.start, TRACE), "rb") as file:
            trace = file.read()
        for output in (process.stdout, process.stderr, trace):
            self.assertNotIn(b"local refs", output)
        self.assert_in_order([r"main threw java.lang.IllegalStateException: cause 1; caused by "
                              r"java.lang.IllegalStateException: cause 2; caused by .*",
                              r"exit status 1"], self.events(app))

    def test_causes_that_loop_are_read_to_an_end(self):
        """Two exceptions that are each other's cause: the description stops, and the launch ends as the
        java command's does."""
        app = e2e.new_app(self, e2e.app_config("probe.Causes"))
        process = self.launch_traced(app, ["loop"], timeout=60)
        self.assertEqual(1, process.returncode, process.stderr)
        self.assertIn(b"CIRCULAR REFERENCE", process.stderr)
        looped = r"probe.Causes\$Looped: "
        self.assert_in_order([r"main threw %sfirst; caused by %ssecond; caused by %sfirst(; caused by %s(first|second))*"
                              % ((looped,) * 4), r"exit status 1"], self.events(app))

    def test_each_failure_names_its_cause(self):
        lib = os.path.join(e2e.JDK, "lib")
        newer_major = []
        cases = [
            Case("a main class compiled for a newer Java",
                 e2e.config(e2e.jdk_vm_line(), "Class-Path=newer:" + e2e.class_path("zem-set"), "Main-Class=probe.Report"),
                 lambda app: newer_major.append(newer_class(app)), {}, [], "Error finding main class probe/Report\n",
                 lambda: [r"loading the main class probe/Report failed: java.lang.UnsupportedClassVersionError: "
                          r"probe/Report has been compiled by a more recent version of the Java Runtime "
                          r"\(class file version %d.0\).*" % newer_major[0],
                          r"message: Error finding main class probe/Report"]),
            Case("a main class that does not exist", e2e.app_config("no.such.Main"), None, {}, [],
                 "Error finding main class no/such/Main\n",
                 lambda: [r"loading the main class no/such/Main failed: java.lang.NoClassDefFoundError: no/such/Main; "
                          r"caused by java.lang.ClassNotFoundException: no.such.Main",
                          r"message: Error finding main class no/such/Main"]),
            Case("a main that takes no arguments", e2e.app_config("probe.NoArgsMain"), None, {}, [],
                 "Error finding static main method for class probe/NoArgsMain\n",
                 lambda: [r"finding static void main\(String\[\]\) in probe/NoArgsMain failed: "
                          r"java.lang.NoSuchMethodError: .*main.*",
                          r"message: Error finding static main method for class probe/NoArgsMain"]),
            Case("a text file as libjvm.so", e2e.config(e2e.vm_line("jvm"), "Main-Class=probe.Report"), text_as_library,
                 {}, [], "Can't load library libjvm.so with path {app}/jvm/server/libjvm.so",
                 lambda: [r"library {app}/jvm/client/libjvm.so: not loaded: .*No such file or directory",
                          r"library {app}/jvm/server/libjvm.so: not loaded: {app}/jvm/server/libjvm.so: "
                          r"invalid ELF header",
                          r"message: Can't load library libjvm.so with path {app}/jvm/server/libjvm.so"]),
            Case("-version in Arguments=", e2e.app_config("probe.Report", ("probe",), "Arguments=-Xmx64m -version"),
                 None, {}, [], "Option -version is one the java command acts on, not the VM\n",
                 lambda: [r"hint: the option -version is one the java command acts on itself, before or instead of "
                          r"creating a VM; take it out of Arguments=",
                          r"message: Option -version is one the java command acts on, not the VM"]),
            Case("a Vm= directory that does not exist",
                 e2e.config(e2e.vm_line("/nonexistent-jvm"), "Main-Class=probe.Report"), None, {}, [],
                 "Can't load library libjvm.so with path /nonexistent-jvm/server/libjvm.so",
                 lambda: [r"hint: the JVM directory /nonexistent-jvm does not exist",
                          r"library /nonexistent-jvm/client/libjvm.so: not loaded: .*",
                          r"library /nonexistent-jvm/server/libjvm.so: not loaded: .*"]),
            Case("a relative Vm= directory", e2e.config(e2e.vm_line("jre"), "Main-Class=probe.Report"),
                 lambda app: os.mkdir(os.path.join(app.dir, "jre")), {}, [],
                 "Can't load library libjvm.so with path {app}/jre/server/libjvm.so",
                 lambda: [r"line 1: Vm=jre\\\\: directory jre, full path {app}/jre, put in front of PATH, which now "
                          r"holds {path_with_jre} characters",
                          r"hint: the JVM directory {app}/jre has neither client/libjvm.so nor server/libjvm.so"]),
            Case("Vm= naming the JDK above the library's folder", e2e.config(e2e.vm_line(e2e.JDK), "Main-Class=probe.Report"),
                 None, {}, [], "Can't load library libjvm.so with path %s/server/libjvm.so" % e2e.JDK,
                 lambda: [r"hint: the JVM directory {jdk} has neither client/libjvm.so nor server/libjvm.so; "
                          r"{jdk}/lib has, so Vm= should name that folder"]),
            Case("a Vm= line with single backslashes", e2e.config("Vm=" + lib + "\\", "Main-Class=probe.Report"), None,
                 {}, [], "Can't load library libjvm.so with path %s/server/libjvm.so" % lib[:-1],
                 lambda: [r"line 1: Vm={lib}\\: directory {lib_cut}, full path {lib_cut}, .*",
                          r"hint: Vm={lib}\\ ends its directory with a single backslash, which cuts the directory "
                          r"short: write every backslash twice, as in Vm={lib}\\\\"]),
            Case("a Vm= line with no backslash", e2e.config("Vm=" + lib, "Main-Class=probe.Report"), None, {}, [],
                 "No JVM directory specified\n",
                 lambda: [r"line 1: Vm={lib} names no directory; the JVM directory is unset again",
                          r"hint: Vm={lib} names no directory: .* as in Vm={lib}\\\\",
                          r"message: No JVM directory specified"]),
            # What a start script names: the runtime's folder with one slash, and its java command.
            Case("a Vm= line of the folder and one slash", e2e.config("Vm=" + lib + "/", "Main-Class=probe.Report"), None,
                 {}, [], "No JVM directory specified\n",
                 lambda: [r"hint: Vm={lib}/ names no directory: .* as in Vm={lib}\\\\",
                          r"message: No JVM directory specified"]),
            Case("a Vm= line of the java command", e2e.config("Vm=" + e2e.JDK + "/bin/java", "Main-Class=probe.Report"),
                 None, {}, [], "No JVM directory specified\n",
                 lambda: [r"hint: Vm={jdk}/bin/java names no directory: .*; and it names the java command or its folder, "
                          r".* as in Vm={lib}\\\\",
                          r"message: No JVM directory specified"]),
            Case("a Vm= line of the bin folder", e2e.config(e2e.vm_line(e2e.JDK + "/bin"), "Main-Class=probe.Report"),
                 None, {}, [], "Can't load library libjvm.so with path %s/bin/server/libjvm.so" % e2e.JDK,
                 lambda: [r"hint: Vm={jdk}/bin\\\\ names the java command or its folder, .* as in Vm={lib}\\\\"]),
            Case("class path pieces joined with no separator",
                 e2e.config(e2e.jdk_vm_line(), "Class-Path=lib/app.jar", "Class-Path=lib/util.jar",
                            "Main-Class=probe.Report"), None, {}, [], "Error finding main class probe/Report\n",
                 lambda: [r"hint: the class path entry lib/app.jarlib/util.jar runs a piece ending in .jar straight "
                          r"into the next: .*",
                          r"hint: the class path entry lib/app.jarlib/util.jar does not exist"]),
            Case("a key misspelled: the launcher ignores the line, and the hint names the key",
                 e2e.config(e2e.jdk_vm_line(), "Class-Path=" + e2e.class_path("probe"), "Main-Clas=probe.Report"), None,
                 {}, [], "No class name specified\n",
                 lambda: [r"hint: line 3: Main-Clas= is not the key Main-Class=, so the launcher ignores the line",
                          r"message: No class name specified"]),
            Case("a main class whose static initializer throws", e2e.app_config("probe.InitFails", ("probe",)), None,
                 {}, [], "Error finding main class probe/InitFails\n",
                 lambda: [r"loading the main class probe/InitFails failed: java.lang.ExceptionInInitializerError; "
                          r"caused by java.lang.NumberFormatException: For input string: \"not a number\"",
                          r"message: Error finding main class probe/InitFails"]),
            Case("a test-mode class whose static initializer throws, with DEBUG_LAUNCHER",
                 e2e.app_config("probe.Report", ("probe", "zem-init-fails")), None, {"DEBUG_LAUNCHER": "1"}, [],
                 "Error finding class com/zem/common/model/system/ZemSystem\n",
                 lambda: [r"test mode: class com/zem/common/model/system/ZemSystem was found but failed to initialize: "
                          r"java.lang.ExceptionInInitializerError; caused by java.lang.NumberFormatException: "
                          r"For input string: \"not a number\"; DEBUG_LAUNCHER is set, so the launch ends",
                          r"message: Error finding class com/zem/common/model/system/ZemSystem"]),
            Case("no config file", None, None, {}, [], "Cannot open config file launcher.ini\n",
                 lambda: [r"config file {app}/launcher\.ini cannot be opened: No such file or directory",
                          r"message: Cannot open config file launcher\.ini"]),
            Case("a folder where the config file should be", None,
                 lambda app: os.mkdir(os.path.join(app.dir, "launcher.ini")), {}, [],
                 "Cannot open config file launcher.ini\n",
                 lambda: [r"config file {app}/launcher\.ini cannot be read: Is a directory",
                          r"message: Cannot open config file launcher\.ini"]),
            Case("no test-mode class with DEBUG_LAUNCHER", e2e.app_config("probe.Report", ("probe",)), None,
                 {"DEBUG_LAUNCHER": "1"}, [], "Error finding class com/zem/common/model/system/ZemSystem\n",
                 lambda: [r"test mode: class com/zem/common/model/system/ZemSystem not found; DEBUG_LAUNCHER is set, "
                          r"so the launch ends",
                          r"message: Error finding class com/zem/common/model/system/ZemSystem"]),
        ]
        for case in cases:
            with self.subTest(case.name):
                app = e2e.new_app(self, case.config)
                if case.prepare:
                    case.prepare(app)
                process = self.launch_traced(app, case.args, env=case.env)
                message = case.message.format(app=app.dir)
                self.assertEqual((1, b""), (process.returncode, process.stdout))
                self.assertTrue(process.stderr.endswith(e2e.error_output(message)), process.stderr)
                names = {"app": re.escape(app.dir), "jdk": re.escape(e2e.JDK), "lib": re.escape(lib),
                         "lib_cut": re.escape(lib[:-1]),
                         "path_with_jre": len(app.dir + "/jre:" + e2e.BASE_PATH)}
                expected = [pattern.replace("{", "{{").replace("}", "}}") for pattern in case.events()]
                expected = [re.sub(r"\{\{(\w+)\}\}", r"{\1}", pattern).format(**names) for pattern in expected]
                events = self.events(app)
                self.assert_in_order(expected, events)
                # The message is the trace's last word, before its box.
                self.assertEqual("message: " + message.rstrip("\n"), events[-1])

    def test_the_file_is_counted_in_bytes_and_the_class_path_in_utf16_units(self):
        """The file's size as read, and after each Class-Path= line the length of the class path as the VM's
        string holds it: \u00e9 is one unit of two bytes, \u8868 one of three, \U0001D11E two of four."""
        cases = [
            # (name, file, [(Class-Path= value, units so far)], how the file is read)
            ("ASCII", e2e.config("Class-Path=lib/a.jar", "Class-Path=:lib/b.jar", "Main-Class=probe.Report"),
             [("lib/a.jar", 9), (":lib/b.jar", 19)], "as UTF-8"),
            ("outside ASCII and outside the BMP",
             e2e.config("Class-Path=lib/caf\u00e9.jar", "Class-Path=:\u8868/\U0001D11E.jar", "Main-Class=probe.Report"),
             [("lib/caf\u00e9.jar", 12), (":\u8868/\U0001D11E.jar", 21)], "as UTF-8"),
            ("the UTF-8 mark and CR LF line ends",
             b"\xef\xbb\xbf" + e2e.config("Class-Path=\u00e9", "Main-Class=probe.Report", end="\r\n"),
             [("\u00e9", 1)], "as UTF-8 with its mark"),
        ]
        for name, config, pieces, how in cases:
            with self.subTest(name):
                # No Vm= line: the launch ends once the file is read.
                app = e2e.new_app(self, config)
                process = self.launch_traced(app)
                self.assert_failure(process, e2e.error_output("No JVM directory specified\n"))
                expected = ["config file %s/launcher.ini: %d bytes, read %s" % (app.dir, len(config), how)]
                expected += ["line %d: Class-Path=%s; the class path now holds %d characters" % (number, value, units)
                             for number, (value, units) in enumerate(pieces, 1)]
                self.assert_in_order([re.escape(event) for event in expected], self.events(app))

    def test_an_exception_out_of_main_is_traced_and_still_reaches_the_handler(self):
        app = e2e.new_app(self, e2e.app_config("probe.JoinsMain"))
        process = self.launch_traced(app, ["throw"])
        self.assertEqual((1, b""), (process.returncode, process.stderr))
        self.assertIn(b"handler: main java.lang.IllegalStateException: thrown by probe.JoinsMain\n", process.stdout)
        self.assert_in_order([
            r"main threw java.lang.IllegalStateException: thrown by probe.JoinsMain",
            r"DetachCurrentThread returned JNI_OK \(0\), DestroyJavaVM JNI_OK \(0\)",
            r"exit status 1",
        ], self.events(app))


class WhenTheVmEndsTheProcess(TraceTest):
    def test_a_vm_that_cannot_be_created_leaves_its_words_before_the_message(self):
        aborts = r"the VM ends the process \(abort hook\) before JNI_CreateJavaVM returned"
        cases = [
            # (name, Arguments=, events from the VM's first word on)
            ("a heap the VM cannot reserve", "-Xmx3000000g",
             [r"VM: Error occurred during initialization of VM",
              r"VM: Could not reserve enough space for 3145728000000KB object heap", aborts]),
            ("-Xshare:on with a class data archive that does not exist",
             "-Xshare:on -XX:SharedArchiveFile=/nonexistent/app.jsa",
             [r"VM: An error has occurred while processing the shared archive file.",
              r"VM: Specified shared archive not found \(/nonexistent/app.jsa\).",
              r"VM: Error occurred during initialization of VM", r"VM: Unable to use shared archive.", aborts]),
            # A refusal the VM returns from, for comparison.
            ("an unrecognized -XX option", "-XX:NoSuchFlag",
             [r"VM: Unrecognized VM option 'NoSuchFlag'", r"JNI_CreateJavaVM returned JNI_EINVAL \(-6\) after \d+ ms"]),
        ]
        for name, arguments, expected in cases:
            with self.subTest(name):
                app = e2e.new_app(self, e2e.app_config("probe.Report", ("probe", "zem-set"), "Arguments=" + arguments))
                process = self.launch_traced(app)
                self.assertEqual(1, process.returncode)
                self.assertTrue(process.stderr.endswith(e2e.error_output("Error creating VM\n")), process.stderr)
                events = self.events(app)
                first_word = next((i for i, event in enumerate(events) if event.startswith("VM: ")), None)
                self.assertIsNotNone(first_word, "\n".join(events))
                self.assertEqual(len(expected) + 1, len(events) - first_word, "\n".join(events))
                self.assert_in_order(expected + [r"message: Error creating VM"], events[first_word:])

    def test_each_line_the_vm_prints_is_one_trace_line(self):
        """HotSpot hands a line of its log over in pieces (time, level, tags, text, line feed)."""
        app = e2e.new_app(self, e2e.app_config("probe.Report", ("probe", "zem-set"),
                                               "Arguments=-Xlog:class+path=info,os+thread=info"))
        process = self.launch_traced(app)
        self.report(process)
        printed = [line for line in process.stdout.decode().splitlines() if line.startswith("[")]
        self.assertGreater(len(printed), 3, process.stdout)
        traced = [event[len("VM: "):] for event in self.events(app) if event.startswith("VM: ")]
        # The lines of several VM threads (os+thread) may come in another order than on the console,
        # but each whole.
        self.assertEqual(sorted(printed), sorted(traced))
        self.assertTrue(all(re.match(r"\[[0-9.]+s\]\[info\]\[(class,path|os,thread) *\] ", line) for line in traced),
                        "\n".join(traced))

    def test_how_the_application_ended_the_process(self):
        exits = "the VM ends the process (exit hook) with exit status 42"
        cases = [
            # (name, main class, VM arguments, status, the trace's last events)
            ("System.exit in main", "probe.Exits", "", 42, ["calling probe/Exits.main with 0 arguments", exits]),
            ("System.exit in another thread", "probe.ExitsFromThread", "", 42,
             ["calling probe/ExitsFromThread.main with 0 arguments", exits]),
            ("a crash of the VM", "probe.Crashes", "-XX:-CreateCoredumpOnCrash -XX:ErrorFile=hs_err.log", 1,
             ["calling probe/Crashes.main with 0 arguments",
              "the VM ends the process (abort hook) after it was created; no message"]),
        ]
        for name, main_class, arguments, status, expected in cases:
            with self.subTest(name):
                app = e2e.new_app(self, e2e.app_config(main_class, ("probe", "zem-set"), "Arguments=" + arguments))
                process = self.launch_traced(app)
                self.assertEqual((status, b""), (process.returncode, process.stderr))
                self.assertEqual(expected, self.events(app)[-len(expected):])


class TraceChangesNothing(TraceTest):
    def test_the_same_launch_with_the_trace_on_and_off(self):
        cases = [
            ("the application runs", e2e.app_config("probe.Report", ("probe", "zem-set"), 'Arguments=-Dx.a=1 "-Dx.b=c d"'),
             None),
            ("main throws", e2e.app_config("probe.Throws"), None),
            ("System.exit", e2e.app_config("probe.Exits"), None),
            ("a main class compiled for a newer Java",
             e2e.config(e2e.jdk_vm_line(), "Class-Path=newer", "Main-Class=probe.Report"), newer_class),
            ("-cp in Arguments=", e2e.app_config("probe.Report", ("probe",), "Arguments=-cp x"), None),
            # What the VM prints reaches the console as before, the trace's hook in between or not.
            ("an unrecognized -XX option", e2e.app_config("probe.Report", ("probe",), "Arguments=-XX:NoSuchFlag"),
             None),
            # Longer than any buffer a line of the VM's fits in: whole, and still ending in its line feed.
            ("an unrecognized -XX option of 3000 characters",
             e2e.app_config("probe.Report", ("probe",), "Arguments=-XX:+Foo" + "x" * 3000), None),
            ("a heap the VM cannot reserve", e2e.app_config("probe.Report", ("probe",), "Arguments=-Xmx3000000g"),
             None),
            ("-Xshare:on with a class data archive that does not exist",
             e2e.app_config("probe.Report", ("probe",), "Arguments=-Xshare:on -XX:SharedArchiveFile=/nonexistent/a.jsa"),
             None),
            ("a text file as libjvm.so", e2e.config(e2e.vm_line("jvm"), "Main-Class=probe.Report"), text_as_library),
            ("no Vm= line", e2e.config("Main-Class=probe.Report"), None),
        ]
        for name, config_bytes, prepare in cases:
            with self.subTest(name):
                app = e2e.new_app(self, config_bytes)
                if prepare:
                    prepare(app)
                off = e2e.launch(app, ["é", "two words"])
                empty = e2e.launch(app, ["é", "two words"], env={"TRACE_LAUNCHER": ""})
                on = self.launch_traced(app, ["é", "two words"])
                self.assertTrue(os.path.exists(os.path.join(app.start, TRACE)))
                for other in (empty, on):
                    self.assertEqual((off.returncode, off.stdout, off.stderr),
                                     (other.returncode, other.stdout, other.stderr))
                self.assertEqual(sorted(os.listdir(app.start)), [TRACE])

    def test_what_the_application_sees_is_the_same(self):
        app = e2e.new_app(self, e2e.app_config("probe.Report", ("probe", "zem-set"), "Arguments=-Dx.a=1"))
        off = self.report(e2e.launch(app, ["a"]))
        on = self.report(self.launch_traced(app, ["a"]))
        # The variable itself is the one thing the application may see differ; it reads no environment.
        self.assertEqual(off, on)
        self.assertEqual(app.dir, on["properties"]["user.dir"])


class WhereTheTraceGoes(TraceTest):
    def test_a_relative_name_is_taken_from_the_start_folder_and_runs_are_appended(self):
        app = e2e.new_app(self, e2e.app_config())
        os.mkdir(os.path.join(app.start, "logs"))
        for _ in range(2):
            self.report(self.launch_traced(app, trace=os.path.join("logs", TRACE)))
        self.assertFalse(os.path.exists(os.path.join(app.dir, "logs")))
        with open(os.path.join(app.start, "logs", TRACE), encoding="utf-8") as file:
            text = file.read()
        runs = text.split("==== launcher trace, ")[1:]
        self.assertEqual(2, len(runs), text)
        for run in runs:
            self.assertEqual("exit status 0", trace_events("==== launcher trace, " + run)[-1])

    def test_a_trace_that_cannot_be_opened_goes_to_standard_error(self):
        cases = [
            ("a folder that does not exist", lambda app: os.path.join(app.start, "missing", TRACE)),
            ("a folder", lambda app: app.start),
        ]
        for name, trace in cases:
            with self.subTest(name):
                app = e2e.new_app(self, e2e.config("Main-Class=probe.Report"))
                process = self.launch_traced(app, trace=trace(app))
                self.assertEqual((1, b""), (process.returncode, process.stdout))
                text = process.stderr.decode()
                message = e2e.error_output("No JVM directory specified\n").decode()
                self.assertTrue(text.endswith(message), text)
                events = trace_events(text[:-len(message)])
                self.assertEqual("the trace file %s cannot be opened; tracing to standard error" % trace(app), events[0])
                self.assertEqual("message: No JVM directory specified", events[-1])

    def test_a_file_that_is_not_a_trace_is_left_unchanged(self):
        """The trace writes only into a new or empty file or one that already is a trace; named the
        launcher's own .ini (without a last line end, where a trace would run into the next key), a
        library or a document, it leaves each byte as it was and goes to standard error."""
        config = e2e.app_config().rstrip(b"\n")
        with open(os.path.join(e2e.JDK, "lib", "libjsig.so"), "rb") as file:
            library = file.read()
        cases = [
            # name, the file's name in the application folder, its bytes (None: a FIFO), where the trace goes
            ("the launcher's own .ini", "launcher.ini", config, "stderr"),
            ("a library", "libjsig.so", library, "stderr"),
            ("a document", "notes.txt", "Notes \u00e9\n==== launcher trace, in the second line\n".encode(), "stderr"),
            ("the beginning of a trace's first line, cut", "cut.txt", b"==== launcher", "stderr"),
            ("a FIFO that no one reads", "fifo", None, "stderr"),
            ("an empty file", "empty.txt", b"", "file"),
        ]
        for name, file_name, data, where in cases:
            with self.subTest(name):
                app = e2e.new_app(self, config)
                path = os.path.join(app.dir, file_name)
                if data is None:
                    os.mkfifo(path)
                elif file_name != "launcher.ini":
                    e2e.write_file(path, data)
                process = self.launch_traced(app, trace=path)
                self.assertEqual(0, process.returncode, process.stderr.decode(errors="replace"))
                self.assertIn(b"PROBE ", process.stdout)
                if where == "file":
                    self.assertEqual(b"", process.stderr)
                    with open(path, encoding="utf-8") as file:
                        self.assertEqual("exit status 0", trace_events(file.read())[-1])
                    continue
                events = trace_events(process.stderr.decode())
                reason = ("cannot be opened" if data is None else
                          'is not a trace (it does not begin with "==== launcher trace, ") and is left unchanged')
                self.assertEqual(["the trace file %s %s; tracing to standard error" % (path, reason), "exit status 0"],
                                 [events[0], events[-1]])
                if data is not None:
                    with open(path, "rb") as file:
                        self.assertEqual(data, file.read())


if __name__ == "__main__":
    built, e2e.CLASSES, e2e.JDK = (os.path.realpath(path) for path in sys.argv[1:4])
    e2e.run_tests(built, sys.argv[4:])
