// Processes, threads and the environment on Windows.
#include "platform.h"

#include "platform/win32_internal.h"

#include <shellapi.h>

#include <algorithm>

namespace platform {

std::vector<std::u16string> commandLineArguments() {
    // WinMain's lpCmdLine is not used: the runtime's start-up code mangles characters outside ASCII.
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::u16string> arguments;
    for (int i = 1; argv && i < count; ++i)
        arguments.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    return arguments;
}

const bool kVariableNamesIgnoreCase = true;

bool getEnvironmentVariable(const char* name, std::string& value) {
    const std::wstring wideName = widen(name);
    if (GetEnvironmentVariableW(wideName.c_str(), nullptr, 0) == 0) return false;
    value = narrow(fillBuffer([&](wchar_t* b, DWORD size) { return GetEnvironmentVariableW(wideName.c_str(), b, size); }));
    return true;
}

bool isEnvironmentVariableDefined(const char* name) { return GetEnvironmentVariableW(widen(name).c_str(), nullptr, 0) != 0; }

bool setEnvironmentVariable(const char* name, const std::string& value) {
    return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

bool removeEnvironmentVariable(const char* name) { return SetEnvironmentVariableW(widen(name).c_str(), nullptr) != 0; }

void endProcessAtOnce(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Not reached: a process that terminates itself ends with the call.
    ExitProcess(static_cast<UINT>(status));
}

unsigned long threadId() { return GetCurrentThreadId(); }

void waitForever() {
    for (;;) Sleep(INFINITE);
}

unsigned long milliseconds() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<unsigned long>(count.QuadPart / (frequency.QuadPart / 1000));
}

unsigned long processId() { return GetCurrentProcessId(); }

std::string commandLine() {
    const wchar_t* text = GetCommandLineW();
    return narrow(text);
}

bool processRuns(unsigned long id) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool runs = !GetExitCodeProcess(process, &status) || status == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

namespace {

struct ThreadStart {
    void (*run)(void*);
    void* argument;
};

// A named function: 32-bit Windows calls it as stdcall, which no lambda converts to.
DWORD WINAPI runThread(LPVOID given) {
    const ThreadStart start = *static_cast<ThreadStart*>(given);
    delete static_cast<ThreadStart*>(given);
    start.run(start.argument);
    return 0;
}

}  // namespace

bool startThread(void (*run)(void*), void* argument) {
    ThreadStart* start = new ThreadStart{run, argument};
    const HANDLE thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
    if (!thread) {
        delete start;
        return false;
    }
    CloseHandle(thread);
    return true;
}

namespace {

BOOL WINAPI waitOnThroughCtrlC(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

int runAgain(const std::string& folder) {
    // The command line as this process got it: each argument comes back exactly as it was read.
    std::wstring commandLine = GetCommandLineW();
    const std::wstring self = widen(executablePath());
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    // The standard handles always go as they are, a missing one missing: without the flag, Windows 8
    // and later give the new process no output of this one's (NUL as input is enough), and a console
    // exe whose parent has no console a console window of its own.
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Those are the only handles inherited: each once in the list, which refuses a handle twice. Before
    // Windows 8 a console handle is no kernel handle (its two low bits are set, a kernel handle's never)
    // and may not be in the list, which would fail CreateProcess: the new process gets it with the console.
    HANDLE inherited[3];
    DWORD count = 0;
    for (const HANDLE stream : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
        if (!stream || stream == INVALID_HANDLE_VALUE || std::find(inherited, inherited + count, stream) != inherited + count)
            continue;
        const bool consoleHandle = (reinterpret_cast<uintptr_t>(stream) & 3) == 3;
        if (SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) && !consoleHandle) inherited[count++] = stream;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    const bool listed = count > 0 && size > 0 && InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) &&
                        UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  count * sizeof(HANDLE), nullptr, nullptr);
    if (!listed) startup.lpAttributeList = nullptr;
    PROCESS_INFORMATION started{};
    const BOOL made = CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, listed,
                                     listed ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, widen(folder).c_str(),
                                     &startup.StartupInfo, &started);
    if (listed) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!made) return -1;
    CloseHandle(started.hThread);
    // Ctrl+C and Ctrl+Break in a shared console are the new process's to answer: this one waits on
    // for its status rather than end first with one of its own.
    SetConsoleCtrlHandler(waitOnThroughCtrlC, TRUE);
    WaitForSingleObject(started.hProcess, INFINITE);
    SetConsoleCtrlHandler(waitOnThroughCtrlC, FALSE);
    DWORD status = static_cast<DWORD>(-1);
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}

// Windows cannot put a new program in a process's place: the restart waits for the new process.
const bool kRestartTakesThisProcessPlace = false;

int restartThisExecutable(const std::string& folder) { return runAgain(folder); }

namespace {
HANDLE restartSign = nullptr;
}  // namespace

std::string makeRestartSign() {
    // A name of this process's: an event another made first under it is not this launch's sign.
    // std::to_wstring would bring the C runtime's wide printf into the exe (12 KiB).
    const std::wstring name = widen("Local\\LauncherRestart-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(GetTickCount64()));
    restartSign = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (restartSign && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(restartSign);
        restartSign = nullptr;
    }
    return restartSign ? narrow(name) : std::string();
}

void giveRestartSign(const std::string& name) {
    if (const HANDLE sign = OpenEventW(EVENT_MODIFY_STATE, FALSE, widen(name).c_str())) {
        SetEvent(sign);
        CloseHandle(sign);
    }
}

bool takeRestartSign() {
    if (!restartSign || WaitForSingleObject(restartSign, 0) != WAIT_OBJECT_0) return false;
    ResetEvent(restartSign);
    return true;
}

bool startInBackground(const std::string& folder, unsigned long& process) {
    std::wstring commandLine = GetCommandLineW();
    const std::wstring self = widen(executablePath());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // No handle is inherited and no console is attached: the new process's standard streams lead
    // nowhere, whatever this one's do.
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, widen(folder).c_str(),
                        &startup, &started))
        return false;
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    process = started.dwProcessId;
    return true;
}

int runAgainInBackground(const std::string& folder, unsigned long mostMilliseconds) {
    std::wstring commandLine = GetCommandLineW();
    const std::wstring self = widen(executablePath());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The console exe started by a process without a console gets a console window of its own, into
    // which a click stalls it: CREATE_NO_WINDOW gives it a console without one. No busy cursor.
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        widen(folder).c_str(), &startup, &started))
        return -1;
    CloseHandle(started.hThread);
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(started.hProcess, static_cast<DWORD>(mostMilliseconds)) == WAIT_OBJECT_0) {
        GetExitCodeProcess(started.hProcess, &status);
    } else {
        TerminateProcess(started.hProcess, static_cast<UINT>(-1));
        WaitForSingleObject(started.hProcess, INFINITE);
        status = static_cast<DWORD>(-1);
    }
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}

void lowerPriority() { SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS); }

void sleepFor(unsigned long milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace platform
