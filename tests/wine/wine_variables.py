#!/usr/bin/env python3
"""Variables in the .ini and Working-Directory= of the Windows launcher under Wine, against the
stand-in jvm.dll: the bytes each option reaches the VM in, and names in another case than the
environment's.

    wine_variables.py --launcher EXE --runbox EXE --standin-dir DIR [--bench-dir DIR] [unittest options]

The Wine bench, application folders and launches are those of wine_bench.py beside this file.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_bench as bench  # noqa: E402
from wine_bench import setUpModule, tearDownModule  # noqa: E402,F401  (the bench's Wine, for this module)

UTF8_MARK = b"\xef\xbb\xbf"
# Neither letter is in code page 1252, the one Wine picks here.
OUTSIDE = "\u0141ukasz \u8868"


def utf8_ini(*lines):
    return UTF8_MARK + "".join(line + "\r\n" for line in lines).encode("utf-8")


class Variables(bench.LauncherTest):
    WESTERN = {"LANG": "C.UTF-8"}

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    def option_bytes(self, result):
        return [r[2] for r in result.records if r.name == "option"]

    def test_exedir_in_a_folder_outside_the_code_page(self):
        """The JVM directory is loaded by its whole name; in an option, each character the code page
        lacks reaches the VM as "?", as every option's does. A variable's single backslashes stay in
        Vm=, which is decoded before its variables are expanded."""
        folder = self.app(ini=utf8_ini("Vm=%EXEDIR%\\\\jre\\\\", "Class-Path=%EXEDIR%\\lib\\app.jar",
                                       "Arguments=-Dexe=%EXEDIR%", "Main-Class=com.example.Main"),
                          parent=self.folder(OUTSIDE))
        result, events = self.traced(folder, env=self.WESTERN)
        self.assert_no_dialog(result, 0)
        exe_dir = bench.winpath(folder.dir)
        self.assertEqual([r.text(0) for r in self.calls(result, "load")], [bench.winpath(folder.path("jre", "client", "jvm.dll"))])
        spelled = exe_dir.encode(bench.ANSI, errors="replace")
        self.assertEqual(self.option_bytes(result)[1:3], [b"-Dexe=" + spelled, b"-Djava.class.path=" + spelled + b"\\lib\\app.jar"])
        self.assertIn("line 1: Vm= directory after its variables: %s\\jre" % exe_dir, events)
        self.assertIn("Arguments= option 1 after its variables: -Dexe=" + exe_dir, events)

    def test_names_in_another_case_than_the_environments(self):
        start = tempfile.mkdtemp(prefix="start-", dir=self.work)
        folder = self.app(ini=["Vm=jre\\\\", "Main-Class=com.example.Main",
                               "Arguments=-Da=%MYAPP_HOME% -Db=%exedir% -Dc=%StartDir% -Dd=%myapp_unset% "
                               "-XX:ErrorFile=%LocalAppData%\\MyApp\\hs_err_%p.log -De=100%"])
        result = self.launch(folder, cwd=start, env={"MyApp_Home": "C:\\Users\\John Smith"})
        self.assert_no_dialog(result, 0)
        options = self.options(result)[1:7]
        self.assertEqual(options[:4], ["-Da=C:\\Users\\John Smith", "-Db=" + bench.winpath(folder.dir),
                                       "-Dc=" + bench.winpath(start), "-Dd=%myapp_unset%"])
        # HotSpot's own %p stays for the VM, since no variable p is set.
        self.assertRegex(options[4], r"^-XX:ErrorFile=[A-Za-z]:\\.*\\MyApp\\hs_err_%p\.log$")
        self.assertEqual(options[5], "-De=100%")

    def test_the_start_folder_as_working_directory_with_the_class_path_made_absolute(self):
        """Relative class-path entries are made absolute against the executable's folder, by their
        short names where the code page cannot spell them, or where the folder's name holds the ";" that
        the VM splits the class path at."""
        for parent, class_path, missing_entry in ((OUTSIDE + " wd", "lib\\app.jar;lib\\missing.jar", True),
                                                  ("My;Apps", "lib\\app.jar", False)):
            with self.subTest(parent):
                folder = self.app(ini=["Vm=jre\\\\", "Class-Path=" + class_path, "Main-Class=com.example.Main",
                                       "Working-Directory=%STARTDIR%"], parent=self.folder(parent))
                os.makedirs(folder.path("lib"))
                open(folder.path("lib", "app.jar"), "wb").close()
                start = tempfile.mkdtemp(prefix="start-", dir=self.work)
                result = self.launch(folder, cwd=start, env=self.WESTERN)
                self.assert_no_dialog(result, 0)
                self.assertEqual([r.text(0) for r in self.calls(result, "cwd")], [bench.winpath(start)])
                missing = bench.winpath(folder.path("lib", "missing.jar")).encode(bench.ANSI, errors="replace")
                short = bench.WINE.short_name(folder.path("lib", "app.jar"), env=self.WESTERN).encode()
                self.assertNotIn(b";", short)
                self.assertEqual(self.option_bytes(result)[1],
                                 b"-Djava.class.path=" + short + (b";" + missing if missing_entry else b""))

    def test_a_working_directory_that_cannot_be_entered(self):
        folder = self.app(ini=bench.LauncherTest.DEFAULT_INI + ["Working-Directory=%EXEDIR%\\missing"])
        result, events = self.traced(folder)
        self.assert_error(result, "Cannot change current directory to %s\\missing" % bench.winpath(folder.dir))
        self.assertEqual(self.calls(result, "JNI_CreateJavaVM"), [])
        # The system's own error, not the C runtime's, which no Win32 call sets.
        self.assert_event(r"working directory .+\\missing cannot be entered: error 2: .+", events)


if __name__ == "__main__":
    bench.main()
