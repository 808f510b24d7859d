// What the launcher learns before it touches the VM: the configuration file's settings, the
// program arguments and the VM options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct LaunchSettings {
    std::string startDirectory;              // the working directory at start
    std::optional<std::string> vmDirectory;  // absolute; from the last "Vm=" line, absent when it names none
    std::string classPath;                   // every "Class-Path=" value, joined with nothing between
    std::string vmArgumentText;              // the last "Arguments=" value
    std::optional<std::string> mainClass;    // the last "Main-Class=" value, "." turned into "/"
    std::vector<std::string> vmArguments;    // the Arguments= options as the VM takes them (readVmArguments)
    std::optional<std::string> mainJar;      // the jar of "-jar" in Arguments=, whose manifest names the main class
    std::optional<std::string> mainModule;   // "-m" in Arguments= as written: "app", or "app/com.example.Main"
    // The fields below start empty, so that a test may fill the record up to here only.
    std::optional<std::string> singleInstance{};    // the last "Single-Instance=" value as written, absent when empty
    std::string startupCache{};                     // the last "Startup-Cache=": empty when off, "auto", or an absolute folder
    std::string executablePath{};                   // the running executable, full path
    std::string executableDirectory{};              // its folder, full path, no separator at the end but a root's
    std::optional<std::string> workingDirectory{};  // the last "Working-Directory=" value, variables expanded
    bool dryRun{};                                  // LAUNCHER_DRY_RUN is set: the launch ends once main is found
    std::optional<int> restartExitCode{};           // the last "Restart-Exit-Code=", absent when off
    std::optional<std::string> searchPathAtStart{};  // the search path before any Vm= line, absent when unset
    size_t fixedProgramArguments{};                  // those of Arguments= after -jar or -m, in front of the user's
};

// The configuration file's keys, each with its "=", as a line begins with it.
constexpr std::string_view kVmKey = "Vm=";
constexpr std::string_view kClassPathKey = "Class-Path=";
constexpr std::string_view kArgumentsKey = "Arguments=";
constexpr std::string_view kMainClassKey = "Main-Class=";
constexpr std::string_view kSingleInstanceKey = "Single-Instance=";
constexpr std::string_view kStartupCacheKey = "Startup-Cache=";
constexpr std::string_view kWorkingDirectoryKey = "Working-Directory=";
constexpr std::string_view kRestartExitCodeKey = "Restart-Exit-Code=";

// One entry per command-line argument after the program name, in modified UTF-8.
using ProgramArguments = std::vector<std::string>;
using VmOptions = std::vector<std::string>;

// Records the start directory and whether this is a dry run, moves to the executable's directory and
// reads the configuration file there; the directory the VM runs in is entered later
// (enterWorkingDirectory). Ends the process when the directory cannot be changed, the file cannot be
// read, or the search path cannot be set.
LaunchSettings readLaunchSettings();

// A variable of the launcher's own.
struct Variable {
    std::string_view name;
    std::string_view value;
};
// Gives an environment variable's value by its name; false when it is not set.
using EnvironmentLookup = bool (*)(const char* name, std::string& value);

// `text` with each "%NAME%" put in place of its value, in one pass: a value that holds "%X%" itself is
// not expanded again. A name of `own` (compared case aside when `ignoreCase`) wins over the
// environment's. An unknown name, an empty one ("%%") and a lone "%" stay as written, so that "100%",
// "%d" and "%s%d" keep their meaning. A variable that would take the text past 1 MiB stays as written.
std::string expandVariableText(std::string_view text, const std::vector<Variable>& own, bool ignoreCase,
                               EnvironmentLookup environment);

// A configuration value with its variables expanded: %EXEDIR% and %STARTDIR%, the launcher's own,
// then the environment's, named as the system names them (case aside on Windows). The trace shows
// the value before and after, labelled `what`, when they differ.
std::string expandVariables(std::string_view text, const LaunchSettings& settings, std::string_view what);

// A folder without the separator that ends it, but for a root ("/", "C:\").
std::string folderWithoutSeparator(std::string_view folder, char directorySeparator);

// The configuration file's bytes as they stand. Ends the process when the file cannot be opened or
// read.
std::string readConfigFile(const std::string& name);

// A configuration file that starts with it is read as UTF-8, without it.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The configuration file's text as UTF-8: behind a UTF-8 byte order mark as it stands, without the
// mark; otherwise read in the ANSI code page.
std::string configText(std::string fileBytes);

// The executable's folder with the separator that ends it, the one form the system takes as it
// stands: "Y:" alone means the current folder of drive Y, not its root "Y:\", and Windows drops the
// blanks and dots that end a path's last name, so "C:\MyApp " would lead to a sibling "C:\MyApp"
// where "C:\MyApp \" does not.
std::string executableFolder(std::string_view executablePath);

// ".ini" takes the place of ".exe" only when the name's first ".exe" ends it: "app.exe" reads
// "app.ini", "a.exe.exe" reads "a.exe.exe.ini", and any other name has ".ini" appended.
std::string deriveConfigFileName(std::string_view executableFileName);

// The JVM directory of a "Vm=" value: the text in front of its last doubled backslash, each doubled
// backslash made single. Empty when the value names no directory.
std::string decodeVmDirectory(std::string_view value);

// The text a text-mode read sees: everything in front of the first 0x1A.
std::string_view textBeforeEndMark(std::string_view fileBytes);

// Takes the next line off `text` (a CR LF pair ends a line like LF alone). False once it is empty.
bool takeLine(std::string_view& text, std::string_view& line);

// Where the reading of a configuration file stands, for the trace: the line's number, and the class
// path's length in UTF-16 units so far, counted piece by piece (counting the whole class path again
// at each line took seconds for a file of thousands of Class-Path= lines).
struct ConfigReading {
    size_t lineNumber = 0;
    size_t classPathUnits = 0;
};

// Applies one configuration line to `settings`; lines that are no key line are ignored. A "Vm=" line
// is made absolute and put in front of the search path at once; one that names no directory leaves
// the search path alone and makes the JVM directory absent again.
void applyConfigLine(LaunchSettings& settings, std::string_view line, ConfigReading& reading);

// What a "Startup-Cache=" value asks for: empty for none ("off" or nothing), "auto" for the user's
// own cache folder, else the folder made absolute against the working directory (the executable's
// folder); empty when it cannot be made absolute.
std::string startupCacheSetting(std::string_view value);

// The exit status of a "Restart-Exit-Code=" value: a whole number from 1 to 255 (the statuses that
// both Windows and Linux hand back whole, 0 being a normal end); absent for anything else, which
// restarts nothing.
std::optional<int> restartExitCodeSetting(std::string_view value);

// Puts `directory` and the list separator in front of the search path; ends the process when it
// cannot be set.
void prependToPath(const std::string& directory);

ProgramArguments collectProgramArguments();

// The UTF-16 code units of one argument as modified UTF-8, the form NewStringUTF reads: U+0000 in
// two bytes, and each surrogate on its own in three.
std::string encodeModifiedUtf8(std::u16string_view text);

// The UTF-16 code units that encodeModifiedUtf8 wrote. A byte that starts no whole sequence of one,
// two or three bytes stands for U+FFFD, and decoding goes on at the next byte.
std::u16string decodeModifiedUtf8(std::string_view bytes);

// Tokens of an "Arguments=" value: blanks separate, and a double quote where a token starts groups
// up to the next double quote. Empty quoted tokens are dropped.
std::vector<std::string> splitVmArguments(std::string_view text);

// Whether a class-path entry is a wildcard as the java command reads one: "*" alone, or "*" behind a
// "/" or `directorySeparator`. A "*" anywhere else is part of a name.
bool isClassPathWildcard(std::string_view entry, char directorySeparator);

// Fills `names` with the names of the files (not folders) directly in `folder`; false when the folder
// cannot be read.
using FolderListing = bool (*)(const std::string& folder, std::vector<std::string>& names);

struct ClassPathWildcard {
    std::string entry;              // as written, "lib/*"
    std::vector<std::string> jars;  // what it stands for, "lib/a.jar", in name order
    bool folderRead;
};

struct ExpandedClassPath {
    std::string classPath;
    std::vector<ClassPathWildcard> wildcards;
};

// Puts in place of each wildcard entry the ".jar" and ".JAR" files directly in its folder, named from
// the folder as written and ordered by name; a wildcard that stands for no jar leaves no entry. Other
// entries, empty ones too, stay as they are.
ExpandedClassPath expandClassPathWildcards(std::string_view classPath, char listSeparator, char directorySeparator,
                                           FolderListing filesIn);

// Expands the wildcards of `settings.classPath` from the working directory, the executable's folder,
// as the VM will look for the jars; the trace names each wildcard with its jars.
void expandClassPath(LaunchSettings& settings);

// The options of an argument file, by the java command's rules: blanks (space, tab, line ends, form
// feed) separate them; a double or single quote groups up to the same quote, where a backslash takes
// the next character as it is (\n, \r, \t and \f as those characters) and, at a line's end, joins the
// next line without its leading blanks; a quote left open ends with its line; "#" outside quotes makes
// the rest of its line a comment. Empty options are dropped. Stops once it has `most` options.
std::vector<std::string> splitArgumentFile(std::string_view text, size_t most = SIZE_MAX);

// Reads a whole regular file of at most `limit` bytes, as platform::readRegularFile does, with the
// context it was handed. A plain function and not std::function, which would bring the C++ runtime's
// exception machinery into the Windows executable.
struct ArgumentFileReader {
    bool (*read)(void* context, const std::string& name, uint64_t limit, std::string& bytes, std::string& failure);
    void* context;
};

// What expanding the argument files of Arguments= gave: the options, or where it stopped.
struct ExpandedArguments {
    std::vector<std::string> tokens;
    std::string unreadable;  // the argument file, as named, that `read` could not read; its reason in `failure`
    std::string failure;
    std::string tooLong;     // the argument file that took the files past their bound
};

// "@file" stands for the options that file holds, read through `read` as the configuration file is
// read; "@@x" is the option "@x". The options of a file are not expanded again, nor anything behind
// "--disable-@files", nor what follows the value of -jar, -m or --module, which goes to main as it
// stands, as the java command does. Stops at the first file that cannot be read or that takes all of
// them past their bound (16 MiB, 100000 options).
ExpandedArguments expandArgumentFiles(const std::vector<std::string>& tokens, ArgumentFileReader reader);

// The java command's options translated for the VM.
struct JavaOptions {
    std::vector<std::string> vmArguments;  // module options as "--name=value", the others as they are
    std::optional<std::string> classPath;  // the last -cp, -classpath or --class-path
    std::optional<std::string> jar;        // -jar's file
    std::optional<std::string> module;     // -m's or --module's module, with "/<class>" where given
    std::vector<std::string> applicationArguments;  // what follows -jar's or -m's value
    std::string lacksValue;                // an option that ends the list without its value
    std::string javaOnly;                  // the first option only the java command acts on
};

// Joins each module option (--module-path, -p, --add-opens ...) to the value behind it as
// "--name=value", which is how the VM takes them, and takes the class-path options out. "-jar" and
// "-m" end the options, as on a java command line: what follows them goes to main. Stops at an option
// that lacks its value or that only the java command acts on (-version, --dry-run ...).
JavaOptions translateJavaOptions(const std::vector<std::string>& tokens);

// Splits the Arguments= value into `settings.vmArguments`: each "@file" replaced by the options it
// holds, the java command's options translated, and a class-path option put in place of the
// Class-Path= lines. "-jar <file>" makes the jar the class path and its manifest's Main-Class the main
// class; "-m <module>[/<class>]" makes the module the main module and its class (or its descriptor's)
// the main class; either replaces Main-Class=, and what follows it in Arguments= goes in front of
// `programArguments`. Ends the process when an argument file cannot be read, an option lacks its
// value or only the java command acts on it.
void readVmArguments(LaunchSettings& settings, ProgramArguments& programArguments);

// Whether the settings name a main class: Main-Class=, or a jar or module whose main class the VM
// reads.
bool namesMainClass(const LaunchSettings& settings);

// "-Duser.start.dir=", the VM arguments, "-Djava.class.path=" when there is a class path,
// "-Dsun.java.command=" naming the main class and the program arguments as the java command does, and
// "-Djpackage.app-path=" naming the executable; each of the last two unless a token sets it already.
VmOptions buildVmOptions(const LaunchSettings& settings, const ProgramArguments& programArguments);

// The image of the last "-splash:" option, absent when there is none. The option is the launcher's,
// as it is the java command's: every one of them is taken out of `vmOptions`.
std::optional<std::string> takeSplashImage(VmOptions& vmOptions);

// Whether the options set java.awt.headless to "true" (the last setting counts), which leaves no
// place for a splash screen.
bool makesAwtHeadless(const VmOptions& vmOptions);

// A list of paths (a class path, a module path) with each relative entry made absolute by
// `makeFull`; `isFull` tells which are. Empty entries stay as they are.
std::string anchorPathList(std::string_view list, char listSeparator, bool (*isFull)(const std::string&),
                           std::string (*makeFull)(const std::string&));

// Enters the folder of "Working-Directory=" (relative to the executable's folder), when the file names
// one: first the paths the VM and the launcher would otherwise look for there (the class path, the
// -jar file, module paths, -splash:) are made absolute against the executable's folder, each one
// traced. Without the key nothing changes. Ends the process when the folder cannot be entered.
void enterWorkingDirectory(LaunchSettings& settings, VmOptions& vmOptions);

// Traces the VM options in order and the main class, with hints for options the VM will refuse and
// class-path entries that run together or do not exist.
void traceVmInput(const LaunchSettings& settings, const VmOptions& vmOptions);
