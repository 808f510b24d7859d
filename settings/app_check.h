// The packaging check: what an application folder must hold for its .ini to start, read from the
// .ini by the launcher's own rules, so that a zip that cannot start is not built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The system the package is for: how its .ini writes paths and lists.
struct AppSystem {
    char directorySeparator;  // '\\' for Windows, '/' for Linux
    char listSeparator;       // ';' or ':'
};

// One thing the .ini names that must be in the application folder.
struct NeededPath {
    enum Kind { kPath, kFile, kFolder, kVmDirectory, kClassDataArchive } kind;
    size_t lineNumber;     // the line that names it
    std::string line;      // that line as written
    std::string path;      // relative to the folder, with '/' between names
};

// Reads an argument file named relative to the folder (with '/' between names); false when it
// cannot be read, which the check then reports as missing.
using AppFileReader = bool (*)(const std::string& path, std::string& text);

// What the .ini text names in the application folder, by the launcher's rules for `system`: the last
// Vm= directory; each class-path entry (Class-Path= lines joined, or the last class-path option), a
// wildcard's folder; -jar's file; each entry of the module options' paths; each argument file, whose
// options count too; the last -splash: image; with Startup-Cache= on, the runtime's class-data
// archive. Absolute paths, and those whose variables only the user's machine knows, are left out:
// they are not the folder's to hold. %EXEDIR% is the folder itself.
std::vector<NeededPath> neededPaths(std::string_view iniText, const AppSystem& system, AppFileReader readFile);
