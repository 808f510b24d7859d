// The operating-system operations the launcher uses. Each is defined once for Windows and once for
// POSIX, in a file of its concern: <concern>_win32.cpp beside <concern>_posix.cpp (files, processes,
// library, output, private_files, text, channel); CMake builds one system's set. POSIX stands in for
// the Windows calls, so that the same launch runs on Linux with a real JDK. On Windows, how the
// executable meets its user (its console and how a failure is shown) is a file of each executable's
// own: window_win32.cpp for the GUI one, console_win32.cpp for the console one; on POSIX it is
// console_posix.cpp. All text in and out is UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "jvm.dll" or "libjvm.so": the file looked for in the JVM directory's client and server folders.
extern const char kVmLibraryName[];
// "splashscreen.dll" or "libsplashscreen.so": the JDK's splash library, in the JVM directory itself.
extern const char kSplashLibraryName[];
// The separator between directories in a path, and the one the executable path is split at.
extern const char kDirectorySeparator;
// The search-path variable that every JVM directory is put in front of, and its list separator.
extern const char kSearchPathVariable[];
extern const char kSearchPathSeparator;

// The process's arguments after the program name, each as UTF-16 code units.
std::vector<std::u16string> commandLineArguments();

// Joins the console of the process that started the launcher, where it has one; the console
// executable has its own from the start.
void attachParentConsole();
// Whether what the VM prints to standard error can be read: the launcher has a console, or its
// standard error leads to a file or pipe of whoever started it. Always on POSIX; on Windows not for
// a program started from the desktop. Always for the Windows console executable, which never shows a
// box.
bool hasConsole();

std::string currentDirectory();
std::string executablePath();
bool changeDirectory(const std::string& directory);
// The absolute form of `path` against the working directory, with "." and ".." resolved and
// separators made native; the path need not exist. Empty when it cannot be made absolute.
std::string fullPath(const std::string& path);

// Whether the system takes variable names case aside (Windows) or as written (POSIX).
extern const bool kVariableNamesIgnoreCase;
// Whether `path` names one place whatever the working directory: "/x" on POSIX; "C:\x", "C:/x" or
// "\\server\share" on Windows, where "\x" and "C:x" still depend on the current drive or folder.
bool isFullPath(const std::string& path);

// False when the variable is absent; on Windows an empty value counts as absent.
bool getEnvironmentVariable(const char* name, std::string& value);
bool isEnvironmentVariableDefined(const char* name);
// What these two change, the processes this executable starts again get too (see runAgain).
bool setEnvironmentVariable(const char* name, const std::string& value);
bool removeEnvironmentVariable(const char* name);

// Opens a file by its UTF-8 name with fopen's `mode`; null when it cannot be opened. Opened to read,
// a FIFO or socket in the file's place is refused at once rather than waited on.
FILE* openFile(const std::string& name, const char* mode);
// Why the last openFile or read of its file just failed, in the system's words. Called at once
// after the failure, before anything else can replace the system's error.
std::string lastFileError();
// Reads a whole regular file by its UTF-8 name in one read, when it holds at most `limit` bytes. A
// device, pipe or FIFO is refused, without waiting for it to open or to send. False, with the rest of
// a sentence that begins with the file's name in `failure`, when it is not read.
bool readRegularFile(const std::string& name, uint64_t limit, std::string& bytes, std::string& failure);

// Configuration text written in the ANSI code page, as UTF-8. Linux text is UTF-8 already and
// comes back as it is.
std::string ansiToUtf8(std::string text);
// "code page N" on Windows, "UTF-8" on Linux: how configuration text without a mark is read.
std::string ansiCodePage();

// A VM option as the VM reads it: on Windows in the ANSI code page, where each character the code
// page lacks becomes its default character ("?"); on Linux unchanged.
std::string toVmOptionEncoding(const std::string& text);
// The characters of `text` that toVmOptionEncoding cannot keep, each once, in the order met; empty
// when it keeps them all.
std::string charactersLostInVmOptions(const std::string& text);
// A spelling of an existing path that toVmOptionEncoding keeps whole: the path itself when it can,
// else its short (8.3) form where the volume keeps one, else the path itself.
std::string spellableInVmOptions(const std::string& path);
// As spellableInVmOptions, for a path that goes into a list of paths: a path that holds
// kSearchPathSeparator, which the VM would split it at, is spelled by its short form too, where one
// without the separator exists. Linux has no short names: the path comes back as it is.
std::string spellableInPathList(const std::string& path);

// Takes the working directory out of the system's search for DLLs, before any library loads: with
// Working-Directory= it is the user's start folder (a downloads folder, a share), whose DLLs must not
// come into the process in place of one the JRE imports. The executable's folder, the system folders
// and Path, where the launcher puts the JVM directory, are still searched. Elsewhere nothing.
void keepWorkingDirectoryOutOfLibrarySearch();
// Before a library of the JRE at `path` loads, loads each DLL it imports, and theirs, by full path:
// from `folder` (the JVM directory) when it holds the DLL, else from the system folder when that does.
// The system's own search looks beside the executable first, where a DLL of the same name would
// otherwise be taken in place of the JRE's or the system's; and `folder` may hold ";", which splits
// it in the search path. A DLL found in neither folder, and a name the system resolves itself (an
// API set), is left to that search. Elsewhere nothing.
void loadImportsFrom(const std::string& folder, const std::string& path);
// Loads a shared library by full path; null when it cannot be loaded into this process.
void* loadLibrary(const std::string& path);
void* findSymbol(void* library, const char* name);
// Like loadLibrary, but on Linux each function is bound at its first call (RTLD_LAZY), as the java
// command loads the splash library: binding all of it and its X libraries at once delays the splash.
void* loadLibraryBoundOnUse(const std::string& path);

// Shows `text` (at most 1023 bytes of it) to the user as an error: a box captioned "Error", waiting
// until it is dismissed, or "Error: <text>" on standard error (POSIX, the Windows console executable).
void showError(const char* text);
// Shows `text` as showError does where standard error leads nowhere (the GUI executable started from
// the desktop); elsewhere writes "Error: <text>" there and returns at once: for a run that a script
// watches, which a box would hold up with nothing on its terminal.
void showErrorWithoutWaiting(const char* text);
// Shows `text` (at most 1023 bytes of it), which is no failure: on standard error as it stands where
// that leads somewhere, else (the GUI executable started from the desktop) in a box captioned
// "Launcher", waiting until it is dismissed.
void showInformation(const char* text);
// Makes `text` (at most 1023 bytes of it) ready for showPreparedError, which shows it as showError
// does but allocates nothing and uses no stdio: for the VM's abort hook, which may run inside its
// crash handler, after its heap or a stream's lock has failed.
void prepareError(const char* text);
void showPreparedError();
// Shows the prepared message as showErrorWithoutWaiting shows a message, allocating nothing.
void showPreparedErrorWithoutWaiting();
// Ends the process with `status` at once, running no exit handler of the launcher or of the VM.
[[noreturn]] void endProcessAtOnce(int status);
// The calling thread's number, never 0.
unsigned long threadId();
// Blocks the calling thread for good: for one that must do nothing more while another one ends the
// process.
[[noreturn]] void waitForever();

// Takes from the loaded VM library what writeVmOutput needs: on Windows the stream functions of the
// C runtime that the library imports, whose FILE the VM prints to and which the launcher's own C
// runtime cannot write to. Elsewhere nothing.
void findVmStreamFunctions(void* vmLibrary);
// Writes `length` bytes that the VM printed through its vfprintf hook to `vmStream`, as the VM
// would have written them itself: through its C runtime's fwrite, flushed at once, since the VM may
// end the process in a way that flushes nothing. On Windows, where no such runtime was found, the
// text goes to the standard error handle.
void writeVmOutput(FILE* vmStream, const char* text, size_t length);

// --- what the launch trace reports

// Milliseconds on a clock that only moves forward.
unsigned long milliseconds();
unsigned long processId();
// The whole command line, the program's name included, as the process received it.
std::string commandLine();
// Why loadLibrary(path) just failed, in the system's words, with what the file itself tells;
// `importsFolder` as given to loadImportsFrom. Called at once after the failure, before anything
// else can replace the system's error.
std::string libraryLoadFailure(const std::string& path, const std::string& importsFolder);
bool isDirectory(const std::string& path);
// The names of the files directly in `folder`, folders left out; false when it cannot be read.
bool filesIn(const std::string& folder, std::vector<std::string>& names);
// The same, and in `folders` the names of its folders but "." and "..".
bool filesAndFoldersIn(const std::string& folder, std::vector<std::string>& names, std::vector<std::string>& folders);
// Whether anything exists at `path`.
bool pathExists(const std::string& path);
// A file's size in bytes and the time it was last written, in the system's own units.
struct FileStamp {
    uint64_t size = 0;
    int64_t modified = 0;
};
// False when nothing is at `path` or it cannot be asked.
bool fileStamp(const std::string& path, FileStamp& stamp);
// Makes `folder` and each folder above it that is missing; true when it is there afterwards.
bool makeFolders(const std::string& folder);
// Makes an empty file that is not there yet, which only this user may read or write; false when
// something is there or it cannot be made.
bool createNewFile(const std::string& path);
// Creates the file at `path` if need be and takes a lock on it that this process holds until it ends,
// however it ends; false when another process holds it, or it is no file of this user's to open. A
// link or a FIFO in its place is removed first (POSIX).
bool holdLock(const std::string& path);
// Whether `path` names nothing, or a regular file that is no link: a place where holdLock can work.
bool isNothingOrRegularFile(const std::string& path);
// Renames a file, replacing whatever has the new name.
bool renameFile(const std::string& from, const std::string& to);
// Removes the file at `path` when it is a regular file of this user's: never a folder, a link, a FIFO
// or another user's file.
bool removeFile(const std::string& path);
// The bytes free for this user on the volume that holds `folder`; 0 when it cannot be learned.
uint64_t freeBytes(const std::string& folder);
// The folder of each user's own caches: %LOCALAPPDATA% on Windows, $XDG_CACHE_HOME (absolute) or
// ~/.cache elsewhere. Empty when the environment names none.
std::string userCacheFolder();

// --- files the launcher hands to its VM to map as they are (the start-up cache)

// Makes `folder` (and the folders above it that are missing) closed to everyone else, and tells
// whether it is fit to hold files that this process's VM maps: a real folder, no link, of this user's
// (POSIX: the effective user; Windows: the user's SID or the token's owner), that no one else may
// write, in folders from which no one else may move it. False, with the rest of a sentence that begins
// with the folder's name in `failure`, when it is not.
bool makePrivateFolder(const std::string& folder, std::string& failure);
// Opens the file at `path` for reading without following a link and without waiting for a FIFO, and
// when it is a regular file of this user's that no one else may write, gives its size and, when
// `give` is set, hands it every byte of the file in pieces, in order, with `context`. False, with the
// rest of a sentence that begins with the file's name in `failure`, otherwise, or when it cannot be
// read to its end. (A plain function rather than std::function, which costs the exe 8 KiB.)
using FilePieceReader = void (*)(void* context, std::string_view piece);
bool readPrivateFile(const std::string& path, uint64_t& size, FilePieceReader give, void* context, std::string& failure);
// Takes the write right to the regular file at `path` from everyone but this user and writes its
// bytes through to the disk, so that a name it is given afterwards never stands for less than them,
// whatever cuts the power. False when it is no such file of this user's or cannot be written through.
bool sealFile(const std::string& path);
// Whether a process with this number may still run: false when the system says none does, or that
// it has ended and waits only to be reaped.
bool processRuns(unsigned long id);

// An output that text is written to unbuffered: a file descriptor on POSIX, a handle on Windows.
using Output = intptr_t;
constexpr Output kNoOutput = -1;
// Opens a regular file by its UTF-8 name for appending, creating it when it is missing: each write
// goes to the file's end in one system call, so lines that several launches write at once never cut
// into one another. The processes the application starts do not inherit it. kNoOutput when it cannot
// be opened or is no regular file (a device, a pipe), which is then left as it was.
Output openAppendFile(const std::string& name);
// Up to `length` bytes from the beginning of the file that openAppendFile opened; fewer when the file
// is shorter.
std::string fileStart(Output output, size_t length);
void closeOutput(Output output);
// Where the trace goes when its file cannot be opened: standard error, or on Windows the console the
// launcher attached to when standard error leads nowhere. kNoOutput when there is nowhere to write.
Output traceFallbackOutput();
// Writes `text` in one call; a failed write is passed over.
void writeOutput(Output output, std::string_view text);

// --- one running instance per executable and user

// The form of a path the system compares paths in: lower case on Windows, as it is elsewhere.
std::string pathIdentity(const std::string& path);

// A connection between a later start and the running instance; kNoConnection for none.
using Connection = intptr_t;
constexpr Connection kNoConnection = -1;

struct InstanceClaim {
    enum Role { kFirst, kLater, kUnclaimed } role = kUnclaimed;
    Connection connection = kNoConnection;  // kFirst: what acceptHandOver listens on; kLater: to the first
    std::string place;                      // the socket's path or the pipe's name, for the trace
    std::string failure;                    // why nothing could be claimed, or why the first was not trusted
};

// Claims `name` for this user (on Windows for this user and logon session): kFirst when no other
// process holds it, with a listener that later starts already queue on; kLater when a process of this
// user and executable listens on it, connected to that process; kUnclaimed when no private place for
// the name exists, the one who holds the name is not to be trusted, or nothing answers before
// `deadline` (in milliseconds()). The name is the first's until the process ends, however it ends.
InstanceClaim claimInstance(const std::string& name, unsigned long deadline);
// Gives the name up: later starts become first starts.
void releaseInstance(InstanceClaim& claim);
// Waits for the next later start and gives the connection to it; kNoConnection, with why in `refused`
// (empty when the listener is gone for good), for one of another user or session.
Connection acceptHandOver(Connection listener, std::string& refused);
// Sends or receives exactly `length` bytes before `deadline` (in milliseconds()); false when the
// connection ends or the deadline passes first.
bool sendBytes(Connection connection, const char* bytes, size_t length, unsigned long deadline);
bool receiveBytes(Connection connection, char* bytes, size_t length, unsigned long deadline);
void closeConnection(Connection connection);
// Lets the process at the other end of a later start's connection bring its window to the front; on
// Windows the foreground right is the later start's, since the user just started it. Elsewhere nothing.
void allowForegroundOfPeer(Connection connection);
// Runs `run(argument)` on a new native thread that nothing waits for; false when none can be made.
bool startThread(void (*run)(void*), void* argument);

// --- starting the application again

// Starts this executable again, as a new process, with the command line this process was given, in
// `folder`, with this process's environment (on Linux the one it was started with, as
// setEnvironmentVariable and removeEnvironmentVariable changed it, not as the VM or its libraries
// did) and standard streams and no other handle or descriptor of this process; waits for it to end
// and gives its exit status (on Linux 128 and the signal's number for one a signal ended). -1 when it cannot be started.
int runAgain(const std::string& folder);

// Starts this executable again for a restart, as runAgain does, so that the process whoever started
// the launch waits for ends with the last run's status and nothing of this run outlives it. On Linux
// the new run takes this process's place (its descriptors above the standard streams closed but
// those its caller passed it, its signal mask cleared) and the call returns only when that fails; on Windows it is runAgain. -1 when
// it cannot be started.
int restartThisExecutable(const std::string& folder);
// Whether restartThisExecutable takes this process's place (Linux); where it cannot (Windows), a
// launch that may restart runs the application as a process of its own and waits for it.
extern const bool kRestartTakesThisProcessPlace;
// Where a launch waits for its runs (Windows), the sign by which a run tells it that its end asks for
// the next run, since a failure ends a run with the same status a key may name. makeRestartSign makes
// a sign of this process's and gives its name, empty when none can be made; giveRestartSign, in a run,
// sets the sign so named (a name of none sets nothing); takeRestartSign tells whether this process's
// was set since it last asked. Elsewhere there is none.
std::string makeRestartSign();
void giveRestartSign(const std::string& name);
bool takeRestartSign();

// Starts this executable again as runAgain does, but in the background and without waiting: away from
// this process's console, terminal and standard streams (the new one's lead nowhere), so that nothing
// it does reaches the user. Gives its process number; false when it cannot be started.
bool startInBackground(const std::string& folder, unsigned long& process);

// Starts this executable again as startInBackground does (its standard streams lead nowhere; on
// Windows no console window, no handle of this process and no busy cursor), and waits at most
// `mostMilliseconds` for it to end: gives its exit status as runAgain does, or -1 when it cannot be
// started or has run that long, when it is ended.
int runAgainInBackground(const std::string& folder, unsigned long mostMilliseconds);

// The time now, in the unit of FileStamp::modified; kFileTimeUnitsPerSecond of them make a second.
int64_t fileTimeNow();
extern const int64_t kFileTimeUnitsPerSecond;

// Gives this process, and the threads and processes it starts from now on, the lowest priority: for
// work that no one waits for. Called before any other thread exists (a thread's own on Linux).
void lowerPriority();

// Lets `milliseconds` pass.
void sleepFor(unsigned long milliseconds);

}  // namespace platform
