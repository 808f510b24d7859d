#include "settings/app_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/elf_image.h"

namespace {

const AppSystem kWindows{'\\', ';'};
const AppSystem kLinux{'/', ':'};

// The argument files of the cases: conf/jvm.options holds options, big.txt more than the launcher
// reads, and anything else is missing.
bool readFixture(const std::string& path, uint64_t limit, std::string& bytes, std::string& failure) {
    if (path == "big.txt") {
        bytes = std::string(limit / 2, '#') + "\n-Dx\n";
        return true;
    }
    if (path != "conf/jvm.options") {
        failure = "does not exist";
        return false;
    }
    bytes = "\xEF\xBB\xBF# the vendor's options\n--module-path mods -splash:images/splash.png\n";
    return true;
}

// A Vm= line and a main class, which every case that is about something else needs.
#define STARTS "Vm=jre\\\\bin\\\\\nMain-Class=a.B\n"

// The needs of the folder, or with `faults` the reasons it cannot start whatever it holds.
std::string describe(const std::vector<NeededPath>& needs, bool faults = false) {
    static const char* const kKinds[] = {"path", "file", "main jar", "folder", "vm", "fault", "warning"};
    std::string text;
    for (const NeededPath& need : needs)
        if ((need.kind == NeededPath::kFault || need.kind == NeededPath::kWarning) == faults)
            text += std::to_string(need.lineNumber) + " " + kKinds[need.kind] + " " + need.path + "\n";
    return text;
}

TEST(NeededPaths, WhatTheIniNamesInTheFolderByTheLaunchersRules) {
    struct Case {
        const char* name;
        const char* ini;
        const AppSystem& system;
        const char* needs;  // "<line> <kind> <path>" each
    };
    const Case cases[] = {
        {"the sample", "Vm=jre\\\\bin\\\\\r\nClass-Path=lib\\app.jar;\r\nClass-Path=lib\\util.jar\r\nMain-Class=a.B\r\n", kWindows,
         "1 vm jre/bin\n2 path lib/app.jar\n3 path lib/util.jar\n"},
        {"the Linux twin", "Vm=jre/lib\\\\\nClass-Path=lib/app.jar:\nClass-Path=lib/util.jar\n", kLinux,
         "1 vm jre/lib\n2 path lib/app.jar\n3 path lib/util.jar\n"},
        {"an entry that runs over two lines is named by the one it starts on", "Class-Path=lib/\nClass-Path=app.jar:x\n",
         kLinux, "1 path lib/app.jar\n2 path x\n"},
        {"on Linux, a Vm= directory's backslashes are slashes, as the launcher makes it a full path",
         "Vm=rt\\\\lib\\\\\nClass-Path=a\\b.jar\n", kLinux, "1 vm rt/lib\n2 path a\\b.jar\n"},
        {"the last Vm= line counts", "Vm=old\\\\\nVm=jre\\\\bin\\\\jvm.dll\n", kWindows, "2 vm jre/bin\n"},
        {"absolute paths and variables are the user's machine's",
         "Vm=C:\\\\jre\\\\\nClass-Path=\\\\server\\a.jar;%APPDATA%\\b.jar;/c.jar;%EXEDIR%\\lib\\d.jar\n", kWindows,
         "2 path lib/d.jar\n"},
        {"a wildcard needs its folder", "Class-Path=lib/*:*:lib/x*.jar\n", kLinux,
         "1 folder lib\n1 folder .\n1 path lib/x*.jar\n"},
        {"-cp replaces Class-Path=", "Class-Path=old.jar\nArguments=-cp new.jar;lib\\*\n", kWindows,
         "2 path new.jar\n2 folder lib\n"},
        {"-jar replaces the class path", "Class-Path=old.jar\nArguments=-Xmx1g -jar app.jar one\n", kWindows,
         "2 main jar app.jar\n"},
        {"module paths, the last splash", "Arguments=-p mods;more --upgrade-module-path=up -splash:a.png \"-splash:b c.png\"\n",
         kWindows, "1 path mods\n1 path more\n1 path up\n1 file b c.png\n"},
        {"an argument file and what it names", "Arguments=@conf\\jvm.options @@literal\n", kWindows,
         "1 path mods\n1 file images/splash.png\n"},
        {"the start-up cache needs nothing of the runtime's: it is made from a class list",
         "Vm=jre\\\\bin\\\\\nStartup-Cache=auto\n", kWindows, "1 vm jre/bin\n"},
        {"a cache turned off again", "Vm=jre/lib\\\\\nStartup-Cache=auto\nStartup-Cache=off\n", kLinux, "1 vm jre/lib\n"},
        {"keys in another case are no keys", "vm=jre\\\\\nCLASS-PATH=x.jar\n", kWindows, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.needs, describe(neededPaths(c.ini, c.system, readFixture)));
    }
}

TEST(NeededPaths, WhatEndsTheLaunchBeforeMainWhateverTheFolderHolds) {
    struct Case {
        const char* name;
        const char* ini;
        const char* faults;  // "<line> fault <reason>" each
    };
    const Case cases[] = {
        {"a folder that starts", STARTS "Arguments=-Xmx1g\n", ""},
        {"no Vm= line", "Main-Class=a.B\n",
         "0 fault no Vm= line names the JVM directory, which must end in a doubled backslash (\"No JVM directory specified\")\n"},
        {"a Vm= line without its doubled backslash", "Vm=jre\nMain-Class=a.B\n",
         "1 fault the line names no JVM directory, which must end in a doubled backslash (\"No JVM directory specified\")\n"},
        {"no main class", "Vm=jre\\\\bin\\\\\n",
         "0 fault no Main-Class= line, -jar or -m names the main class (\"No class name specified\")\n"},
        {"the last Main-Class= is empty", STARTS "Main-Class=\n",
         "3 fault the line names no main class (\"No class name specified\")\n"},
        {"-jar names the main class", "Vm=jre\\\\bin\\\\\nArguments=-jar app.jar\n", ""},
        {"-m names the main class", "Vm=jre\\\\bin\\\\\nArguments=-p mods -m app\n", ""},
        {"an option the java command acts on", STARTS "Arguments=-version\n",
         "3 fault the option -version is one the java command acts on itself, not the VM\n"},
        {"an option without its value", STARTS "Arguments=-Xmx1g -cp\n", "3 fault the option -cp ends Arguments= without its value\n"},
        {"a missing argument file", STARTS "Arguments=@missing.txt\n",
         "3 fault the argument file missing.txt does not exist (\"Cannot read argument file\")\n"},
        {"argument files past their bound", STARTS "Arguments=@big.txt @big.txt @big.txt\n",
         "3 fault the argument file big.txt takes the argument files past 16 MiB or 100000 options\n"},
        {"--disable-@files: an @ name is an option", STARTS "Arguments=--disable-@files @literal\n", ""},
        {"after -jar's file, an @ name is main's", "Vm=jre\\\\bin\\\\\nArguments=-jar app.jar @missing.txt\n", ""},
        {"after -m's module, an @ name is main's", "Vm=jre\\\\bin\\\\\nArguments=-m app @missing.txt\n", ""},
        {"keys misspelled", STARTS "Startup-cache=auto\nRestart-Exit-Cod=9\nArguments =-Xmx1g\nMain-Clas=x\n",
         "3 warning Startup-cache= is not the key Startup-Cache=, so the launcher ignores the line\n"
         "4 warning Restart-Exit-Cod= is not the key Restart-Exit-Code=, so the launcher ignores the line\n"
         "5 warning Arguments = is not the key Arguments=, so the launcher ignores the line\n"
         "6 warning Main-Clas= is not the key Main-Class=, so the launcher ignores the line\n"},
        {"what is no key's and like none", STARTS "; Startup-Cache=auto\nMy-Setting=1\nArguments= -Xmx1g\n", ""},
        {"every key as written", STARTS "Single-Instance=app\nStartup-Cache=auto\nWorking-Directory=.\nRestart-Exit-Code=9\n"
                                        "Class-Path=\nArguments=\n", ""},
        {"a key behind a comment's mark", STARTS ";Vm=jre\\\\\n#Main-Class=a.B\n;Startup-Cache=auto\n#Arguments=-Xmx1g\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.faults, describe(neededPaths(c.ini, kWindows, readFixture), true));
    }
}

TEST(ElfMachine, TheHeadersMachineInItsByteOrder) {
    auto header = [](char elfClass, char order, unsigned char first, unsigned char second) {
        std::string bytes = std::string("\x7F" "ELF", 4) + elfClass + order + std::string(12, '\0');
        return bytes + static_cast<char>(first) + static_cast<char>(second) + std::string(40, '\0');
    };
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t machine;
    };
    const Case cases[] = {
        {"x86-64", header(2, 1, 62, 0), 62},
        {"x86", header(1, 1, 3, 0), 3},
        {"big-endian", header(2, 2, 0, 183), 183},
        {"no ELF class", header(3, 1, 62, 0), 0},
        {"no byte order", header(2, 0, 62, 0), 0},
        {"cut short", header(2, 1, 62, 0).substr(0, 19), 0},
        {"a PE file", "MZ" + std::string(64, '\0'), 0},
        {"nothing", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.machine, readElfMachine(c.bytes));
    }
    EXPECT_STREQ("x86-64", elfMachineName(62));
    EXPECT_STREQ("x86", elfMachineName(3));
}

}  // namespace
