// Processes, threads and the environment on Windows.
#include "platform.h"

#include "platform/win32_internal.h"

#include <shellapi.h>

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

int runAgain(const std::string& folder) {
    // The command line as this process got it: each argument comes back exactly as it was read.
    std::wstring commandLine = GetCommandLineW();
    const std::wstring self = widen(executablePath());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Only the standard streams are handed down, so that a GUI exe's redirected output still
    // reaches whoever started it; a stream that leads nowhere is no handle to inherit.
    const HANDLE streams[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    bool inherit = true;
    for (const HANDLE stream : streams)
        inherit = inherit && stream && stream != INVALID_HANDLE_VALUE && SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    if (inherit) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = streams[0];
        startup.hStdOutput = streams[1];
        startup.hStdError = streams[2];
    }
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, inherit, 0, nullptr, widen(folder).c_str(), &startup, &started))
        return -1;
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = static_cast<DWORD>(-1);
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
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
