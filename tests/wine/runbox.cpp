// runbox: starts a Windows program, reports every window it shows, presses the
// dialogs' buttons, and hands back its exit status. Built 64-bit only: under
// Wine with qemu a 32-bit process cannot start another 32-bit one, while a
// 64-bit one starts either kind.
//
//   runbox [--cwd DIR] [--timeout SECONDS] [--press ID] [--press-delay SECONDS]
//          [--cmdline TEXT] [--output FILE] [--stdout FILE] [--stderr FILE]
//          [--set NAME=VALUE] [--unset NAME] [--own-runs] [--] PROGRAM [ARGUMENT...]
//   runbox --short-name PATH
//
// The child's command line is the part of runbox's own command line that
// starts at PROGRAM, taken over character for character, so arguments reach
// the child exactly as they were quoted here. --cmdline TEXT replaces it with
// TEXT (PROGRAM is then only the file that is started).
//
// --set and --unset change the child's environment (Wine builds Path from the
// registry, so it cannot be given from outside), each as often as needed.
//
// The child's standard output and error go to FILE (appended), or nowhere:
// they must not mix with the report, and neither must what a debugger that
// the child starts on a crash writes to the handles it inherits. --stdout and
// --stderr give each its own file instead, so that a test sees which stream a
// text was written to.
//
// --press-delay waits that long after a dialog shows before pressing its
// button, as a user reading it would: whatever the child does meanwhile
// happens under the dialog.
//
// Each event is one JSON line on stdout, in ASCII (other characters as \uXXXX):
//   {"event":"start","pid":12}
//   {"event":"dialog","pid":12,"own":true,"class":"#32770","title":"Error",
//    "text":"Error creating VM\n","icon":true,"buttons":[{"id":1,"text":"OK"}],
//    "controls":[...],"pressed":1}
//   {"event":"window",...}       a visible window that is not a dialog
//   {"event":"timeout","seconds":30}
//   {"event":"exit","code":1}
//   {"event":"error","message":"..."}
// A dialog with "own":false belongs to another process (winedbg's crash
// dialog, for one): it is reported, the child is ended and runbox fails.
// --own-runs counts a process the child started as the child (a launch that
// waits for the application's runs, each a process of its own).
//
// --short-name starts nothing: it reports the name GetShortPathNameW gives
// PATH, {"event":"short-name","path":"Z:\\tmp\\LAUN~GGH"}, so that a test
// expects what the volume really gives (a volume may keep no short names).
//
// Exit status: the child's, or one of the codes below.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kUsage = 120;
constexpr int kStartFailed = 121;
constexpr int kTimedOut = 122;
constexpr int kForeignWindow = 123;
constexpr int kReportLost = 124;

// The error of the first report line that could not be written whole, 0 while every one was: a run
// whose report is missing must say so rather than pass on the child's status with nothing to judge.
DWORD lostReport = 0;

void writeOut(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    const BOOL wrote = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if ((!wrote || written != text.size()) && lostReport == 0) lostReport = wrote ? ERROR_WRITE_FAULT : GetLastError();
}

std::string json(const std::wstring& text) {
    std::string out = "\"";
    for (wchar_t c : text) {
        switch (c) {
            case L'"': out += "\\\""; break;
            case L'\\': out += "\\\\"; break;
            case L'\n': out += "\\n"; break;
            case L'\r': out += "\\r"; break;
            case L'\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                }
        }
    }
    return out + "\"";
}

void reportError(const std::wstring& message) {
    writeOut("{\"event\":\"error\",\"message\":" + json(message) + "}");
}

// --- command line --------------------------------------------------------

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

const wchar_t* skipBlanks(const wchar_t* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// The program name: up to the closing quote, or the first blank; no escapes.
const wchar_t* readProgramName(const wchar_t* p, std::wstring& value) {
    value.clear();
    if (*p == L'"') {
        for (++p; *p && *p != L'"'; ++p) value += *p;
        if (*p) ++p;
    } else {
        for (; *p && !isBlank(*p); ++p) value += *p;
    }
    return p;
}

// One argument after the program name, by the C runtime's rules: 2n
// backslashes before a quote make n and the quote toggles quoting, 2n+1 make
// n and a literal quote, "" inside quotes is a literal quote.
const wchar_t* readArgument(const wchar_t* p, std::wstring& value) {
    value.clear();
    bool quoted = false;
    while (*p && (quoted || !isBlank(*p))) {
        if (*p == L'\\') {
            size_t n = 0;
            while (*p == L'\\') ++n, ++p;
            if (*p == L'"') {
                value.append(n / 2, L'\\');
                if (n % 2) value += *p++;
            } else {
                value.append(n, L'\\');
            }
        } else if (*p == L'"') {
            if (quoted && p[1] == L'"') {
                value += L'"';
                p += 2;
            } else {
                quoted = !quoted;
                ++p;
            }
        } else {
            value += *p++;
        }
    }
    return p;
}

struct Options {
    std::wstring directory;
    bool hasDirectory = false;
    DWORD timeoutMs = 60000;
    int press = IDOK;
    std::wstring program;
    std::wstring commandLine;
    std::wstring output;
    std::wstring standardOutput;
    std::wstring standardError;
    DWORD pressDelayMs = 0;
    bool ownRuns = false;
};

bool parseCommandLine(const wchar_t* line, Options& options) {
    std::wstring value;
    const wchar_t* p = skipBlanks(readProgramName(skipBlanks(line), value));
    bool commandLineGiven = false;
    for (;;) {
        if (!*p) return false;
        const wchar_t* start = p;
        p = skipBlanks(readArgument(p, value));
        if (value == L"--") {
            if (!*p) return false;
            start = p;
            p = skipBlanks(readArgument(p, value));
        } else if (value == L"--cwd" || value == L"--timeout" || value == L"--press" || value == L"--cmdline" ||
                   value == L"--output" || value == L"--stdout" || value == L"--stderr" ||
                   value == L"--press-delay" || value == L"--set" || value == L"--unset") {
            const std::wstring name = value;
            if (!*p) return false;
            p = skipBlanks(readArgument(p, value));
            if (name == L"--cwd") {
                options.directory = value;
                options.hasDirectory = true;
            } else if (name == L"--timeout") {
                options.timeoutMs = static_cast<DWORD>(wcstod(value.c_str(), nullptr) * 1000);
            } else if (name == L"--press") {
                options.press = static_cast<int>(wcstol(value.c_str(), nullptr, 0));
            } else if (name == L"--press-delay") {
                options.pressDelayMs = static_cast<DWORD>(wcstod(value.c_str(), nullptr) * 1000);
            } else if (name == L"--output") {
                options.output = value;
            } else if (name == L"--stdout") {
                options.standardOutput = value;
            } else if (name == L"--stderr") {
                options.standardError = value;
            } else if (name == L"--set") {
                const size_t equals = value.find(L'=', 1);
                if (equals == std::wstring::npos) return false;
                SetEnvironmentVariableW(value.substr(0, equals).c_str(), value.c_str() + equals + 1);
            } else if (name == L"--unset") {
                SetEnvironmentVariableW(value.c_str(), nullptr);
            } else {
                options.commandLine = value;
                commandLineGiven = true;
            }
            continue;
        } else if (value == L"--own-runs") {
            options.ownRuns = true;
            continue;
        } else if (value.size() > 2 && value.compare(0, 2, L"--") == 0) {
            return false;
        }
        options.program = value;
        if (commandLineGiven) return *p == 0;
        options.commandLine = start;
        return true;
    }
}

// Whether process `pid` was started by process `parent`.
bool startedBy(DWORD pid, DWORD parent) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool started = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            started = entry.th32ParentProcessID == parent;
            break;
        }
    }
    CloseHandle(snapshot);
    return started;
}

// A file the child inherits as a standard handle, its writes appended.
HANDLE appendedFile(const std::wstring& name) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool shortNameRequest(const wchar_t* line, std::wstring& path) {
    std::wstring value;
    const wchar_t* p = skipBlanks(readProgramName(skipBlanks(line), value));
    p = skipBlanks(readArgument(p, value));
    if (value != L"--short-name" || !*p) return false;
    p = skipBlanks(readArgument(p, path));
    return *p == 0;
}

int reportShortName(const std::wstring& path) {
    const DWORD size = GetShortPathNameW(path.c_str(), nullptr, 0);
    std::wstring shortName(size, L'\0');
    const DWORD length = size ? GetShortPathNameW(path.c_str(), &shortName[0], size) : 0;
    if (length == 0 || length >= size) {
        reportError(L"GetShortPathNameW failed with error " + std::to_wstring(GetLastError()) + L" for " + path);
        return kStartFailed;
    }
    shortName.resize(length);
    writeOut("{\"event\":\"short-name\",\"path\":" + json(shortName) + "}");
    return 0;
}

// --- windows -------------------------------------------------------------

std::wstring className(HWND hwnd) {
    wchar_t buf[256];
    int n = GetClassNameW(hwnd, buf, 256);
    return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring windowText(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) {
        wchar_t buf[4096];
        int n = GetWindowTextW(hwnd, buf, 4096);
        return std::wstring(buf, n > 0 ? n : 0);
    }
    std::vector<wchar_t> buf(length + 1);
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG, 2000,
                        &copied);
    return std::wstring(buf.data(), copied < length ? copied : length);
}

struct Control {
    HWND hwnd;
    int id;
    std::wstring cls;
    std::wstring text;
    LONG style;
    bool visible;
    bool hasIcon;
};

BOOL CALLBACK collectControl(HWND hwnd, LPARAM param) {
    auto* controls = reinterpret_cast<std::vector<Control>*>(param);
    Control c{hwnd, GetDlgCtrlID(hwnd), className(hwnd), windowText(hwnd), GetWindowLongW(hwnd, GWL_STYLE),
              IsWindowVisible(hwnd) != FALSE, false};
    if (_wcsicmp(c.cls.c_str(), L"Static") == 0 && (c.style & SS_TYPEMASK) == SS_ICON) {
        DWORD_PTR icon = 0;
        SendMessageTimeoutW(hwnd, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
        c.hasIcon = icon != 0;
    }
    controls->push_back(c);
    return TRUE;
}

std::vector<Control> controlsOf(HWND dialog) {
    std::vector<Control> controls;
    EnumChildWindows(dialog, collectControl, reinterpret_cast<LPARAM>(&controls));
    return controls;
}

bool isButton(const Control& c) {
    if (_wcsicmp(c.cls.c_str(), L"Button") != 0) return false;
    const LONG type = c.style & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

// The message: on Windows the static with id 0xFFFF; otherwise the first
// static that shows text.
std::wstring messageText(const std::vector<Control>& controls) {
    for (const Control& c : controls)
        if (c.id == 0xFFFF && _wcsicmp(c.cls.c_str(), L"Static") == 0) return c.text;
    for (const Control& c : controls)
        if (_wcsicmp(c.cls.c_str(), L"Static") == 0 && (c.style & SS_TYPEMASK) != SS_ICON && c.visible &&
            !c.text.empty())
            return c.text;
    return std::wstring();
}

std::string describe(HWND hwnd, DWORD pid, bool own, const std::wstring& cls, int wanted, int* pressed) {
    std::vector<Control> controls = controlsOf(hwnd);
    bool icon = false;
    for (const Control& c : controls) icon = icon || (c.visible && c.hasIcon);
    std::string buttons, all;
    for (const Control& c : controls) {
        if (isButton(c) && c.visible)
            buttons += std::string(buttons.empty() ? "" : ",") + "{\"id\":" + std::to_string(c.id) +
                       ",\"text\":" + json(c.text) + "}";
        char style[16];
        snprintf(style, sizeof style, "\"0x%08lx\"", static_cast<unsigned long>(c.style));
        all += std::string(all.empty() ? "" : ",") + "{\"id\":" + std::to_string(c.id) + ",\"class\":" + json(c.cls) +
               ",\"text\":" + json(c.text) + ",\"style\":" + style + ",\"visible\":" +
               (c.visible ? "true" : "false") + ",\"icon\":" + (c.hasIcon ? "true" : "false") + "}";
    }
    const bool dialog = cls == L"#32770";
    std::string line = std::string("{\"event\":\"") + (dialog ? "dialog" : "window") +
                       "\",\"pid\":" + std::to_string(pid) + ",\"own\":" + (own ? "true" : "false") +
                       ",\"class\":" + json(cls) + ",\"title\":" + json(windowText(hwnd)) +
                       ",\"text\":" + json(messageText(controls)) + ",\"icon\":" + (icon ? "true" : "false") +
                       ",\"buttons\":[" + buttons + "],\"controls\":[" + all + "]";
    // The wanted button if the dialog has it, else OK, else Cancel, else
    // none (0: the dialog gets WM_CLOSE).
    *pressed = 0;
    if (dialog && own) {
        for (int id : {wanted, IDOK, IDCANCEL}) {
            for (const Control& c : controls)
                if (isButton(c) && c.visible && c.id == id) *pressed = id;
            if (*pressed) break;
        }
    }
    return line;
}

struct TopWindow {
    HWND hwnd;
    DWORD pid;
};

BOOL CALLBACK collectTop(HWND hwnd, LPARAM param) {
    if (IsWindowVisible(hwnd)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        reinterpret_cast<std::vector<TopWindow>*>(param)->push_back({hwnd, pid});
    }
    return TRUE;
}

std::vector<TopWindow> visibleWindows() {
    std::vector<TopWindow> windows;
    EnumWindows(collectTop, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

void pressButton(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace

int main() {
    std::wstring shortNamePath;
    if (shortNameRequest(GetCommandLineW(), shortNamePath)) return reportShortName(shortNamePath);
    Options options;
    if (!parseCommandLine(GetCommandLineW(), options)) {
        fprintf(stderr,
                "usage: runbox [--cwd DIR] [--timeout SECONDS] [--press ID] [--press-delay SECONDS] "
                "[--cmdline TEXT] [--output FILE] [--stdout FILE] [--stderr FILE] "
                "[--set NAME=VALUE] [--unset NAME] [--own-runs] [--] PROGRAM [ARGUMENT...]\n"
                "       runbox --short-name PATH\n");
        return kUsage;
    }

    std::set<HWND> seen;
    for (const TopWindow& w : visibleWindows()) seen.insert(w.hwnd);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    const std::pair<const std::wstring*, HANDLE*> files[] = {
        {&options.output, &si.hStdOutput}, {&options.standardOutput, &si.hStdOutput},
        {&options.standardError, &si.hStdError}};
    for (const auto& file : files) {
        if (file.first->empty()) continue;
        const HANDLE handle = appendedFile(*file.first);
        if (handle == INVALID_HANDLE_VALUE) {
            reportError(L"cannot open " + *file.first);
            return kStartFailed;
        }
        *file.second = handle;
        if (file.first == &options.output) si.hStdError = handle;
    }
    PROCESS_INFORMATION pi{};
    std::vector<wchar_t> commandLine(options.commandLine.begin(), options.commandLine.end());
    commandLine.push_back(0);
    if (!CreateProcessW(options.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        options.hasDirectory ? options.directory.c_str() : nullptr, &si, &pi)) {
        reportError(L"CreateProcessW failed with error " + std::to_wstring(GetLastError()) + L" for " +
                    options.program);
        return kStartFailed;
    }
    CloseHandle(pi.hThread);
    writeOut("{\"event\":\"start\",\"pid\":" + std::to_string(pi.dwProcessId) + "}");

    const ULONGLONG deadline = GetTickCount64() + options.timeoutMs;
    int status = -1;
    for (;;) {
        const DWORD waited = WaitForSingleObject(pi.hProcess, 50);
        // Windows that came up before the child ended are still looked at.
        for (const TopWindow& w : visibleWindows()) {
            if (seen.count(w.hwnd)) continue;
            seen.insert(w.hwnd);
            const bool own = w.pid == pi.dwProcessId || (options.ownRuns && startedBy(w.pid, pi.dwProcessId));
            const std::wstring cls = className(w.hwnd);
            int pressed = 0;
            std::string line = describe(w.hwnd, w.pid, own, cls, options.press, &pressed);
            if (own && cls == L"#32770") {
                line += ",\"pressed\":" + std::to_string(pressed);
                Sleep(options.pressDelayMs);
                if (pressed)
                    pressButton(w.hwnd, pressed);
                else
                    PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
            }
            writeOut(line + "}");
            if (!own) {
                // Something else needs attention, most likely a crash report:
                // end the child, then the window's own process if it stays.
                TerminateProcess(pi.hProcess, 0xDEAD);
                PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
                Sleep(1000);
                if (IsWindow(w.hwnd)) {
                    if (HANDLE other = OpenProcess(PROCESS_TERMINATE, FALSE, w.pid)) {
                        TerminateProcess(other, 1);
                        CloseHandle(other);
                    }
                }
                status = kForeignWindow;
            }
        }
        if (status == kForeignWindow) break;
        if (waited == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            writeOut("{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}");
            status = static_cast<int>(code);
            break;
        }
        if (GetTickCount64() >= deadline) {
            char seconds[32];
            snprintf(seconds, sizeof seconds, "%g", options.timeoutMs / 1000.0);
            writeOut(std::string("{\"event\":\"timeout\",\"seconds\":") + seconds + "}");
            TerminateProcess(pi.hProcess, 0xDEAD);
            WaitForSingleObject(pi.hProcess, 5000);
            status = kTimedOut;
            break;
        }
    }
    CloseHandle(pi.hProcess);
    if (lostReport != 0) {
        fprintf(stderr, "runbox: its report could not be written whole: error %lu\n", static_cast<unsigned long>(lostReport));
        return kReportLost;
    }
    return status;
}
