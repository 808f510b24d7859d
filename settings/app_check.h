// The packaging check: what an application folder must hold for its .ini to start, read from the
// .ini by the launcher's own rules, so that a zip that cannot start is not built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The system the package is for: how its .ini writes paths and lists.
struct AppSystem {
    char directorySeparator;  // '\\' for Windows, '/' for Linux
    char listSeparator;       // ';' or ':'
};

// One thing the .ini names that must be in the application folder, or, of kind kFault, a reason the
// launcher ends with status 1 before main whatever the folder holds, or, of kind kWarning, a line the
// launcher ignores that looks meant for a key.
struct NeededPath {
    enum Kind { kPath, kFile, kMainJar, kFolder, kVmDirectory, kFault, kWarning } kind;  // kMainJar: -jar's
    size_t lineNumber;     // the line that names it; 0 for a line that is missing
    std::string line;      // that line as written
    std::string path;      // relative to the folder, with '/' between names; for kFault the reason
};

// Reads an argument file named relative to the folder (with '/' between names) as
// platform::readRegularFile reads one; false, with the rest of a sentence behind its name in
// `failure`, when it cannot be read.
using AppFileReader = bool (*)(const std::string& path, uint64_t limit, std::string& bytes, std::string& failure);

// What the .ini text names in the application folder, by the launcher's rules for `system`: the last
// Vm= directory; each class-path entry (Class-Path= lines joined, or the last class-path option), a
// wildcard's folder; -jar's file; each entry of the module options' paths; the options of each
// argument file the launcher reads; the last -splash: image. Absolute paths, and those whose variables
// only the user's machine knows, are left out: they are not the folder's to hold. %EXEDIR% is the
// folder itself. And each reason of the text's that the launcher would end with status 1 for before
// main: no Vm= directory, no main class, an option without its value or one only the java command
// acts on, an argument file that cannot be read or takes the files past their bound. And, as
// warnings, the lines that differ from a key only in case, blanks around "=" or one letter.
std::vector<NeededPath> neededPaths(std::string_view iniText, const AppSystem& system, AppFileReader readFile);
