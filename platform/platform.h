// The operating-system operations the launcher uses. Each is defined once for Windows
// (platform_win32.cpp) and once for POSIX (platform_posix.cpp); CMake builds one of them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// "jvm.dll" or "libjvm.so": the file looked for in the JVM directory's client and server folders.
extern const char kVmLibraryName[];
// The separator between directories in a path, and the one the executable path is split at.
extern const char kDirectorySeparator;
// The search-path variable that every JVM directory is put in front of, and its list separator.
extern const char kSearchPathVariable[];
extern const char kSearchPathSeparator;

// The process's arguments after the program name, each as UTF-16 code units.
std::vector<std::u16string> commandLineArguments();

// Joins the console of the process that started the launcher, where it has one.
void attachParentConsole();

std::string currentDirectory();
std::string executablePath();
bool changeDirectory(const std::string& directory);
// The absolute form of `path` against the working directory, with "." and ".." resolved and
// separators made native; the path need not exist. Empty when it cannot be made absolute.
std::string fullPath(const std::string& path);

// False when the variable is absent; on Windows an empty value counts as absent.
bool getEnvironmentVariable(const char* name, std::string& value);
bool isEnvironmentVariableDefined(const char* name);
bool setEnvironmentVariable(const char* name, const std::string& value);

// Loads a shared library by full path; null when it cannot be loaded into this process.
void* loadLibrary(const std::string& path);
void* findSymbol(void* library, const char* name);

// Shows `text` to the user as an error with the caption "Error" and waits until it is dismissed.
void showError(const char* text);

}  // namespace platform
