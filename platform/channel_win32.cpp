// One running instance per executable and user, on Windows: a named pipe of this user and logon
// session, whose instances a thread of the first instance keeps one ahead of later starts.
#include "platform.h"

#include "platform/win32_internal.h"

#include <sddl.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace platform {

std::string pathIdentity(const std::string& path) {
    std::wstring wide = widen(path);
    if (!wide.empty()) CharLowerBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return narrow(wide);
}

namespace {

// How long a later start waits for an instance of the pipe to come free. A first instance makes the
// next one as soon as one is connected, on a thread that does nothing else, so that one is always free
// but for a moment; a name that stays busy is held by something else.
constexpr unsigned long kBusyBoundMs = 500;

// The pipe instance that the next later start connects to. The accepting thread makes a new one as
// soon as one is connected, so that the name never goes missing while the first instance lives; the
// connected ones wait in `accepted`, in order, for acceptHandOver. Each is guarded by `acceptLock`, as
// releaseInstance may run on any thread.
HANDLE waitingPipe = INVALID_HANDLE_VALUE;
CRITICAL_SECTION acceptLock;
HANDLE acceptedCount = nullptr;  // a semaphore: one count for each entry of `accepted`
std::vector<HANDLE> accepted;    // INVALID_HANDLE_VALUE once the name is given up
bool accepting = false;
bool released = false;
std::wstring pipeName;
std::wstring ownUserText;

// The user SID of a process's token, as SDDL text; empty when it cannot be read.
std::wstring processUser(HANDLE process) {
    HANDLE token;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::wstring();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    std::wstring text;
    LPWSTR sidText = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
        text = sidText;
        LocalFree(sidText);
    }
    CloseHandle(token);
    return text;
}

DWORD sessionOf(DWORD process) {
    DWORD session = 0;
    return ProcessIdToSessionId(process, &session) ? session : ~0u;
}

// Whether `process` runs as this user, in this logon session, and (`sameImage`) from this executable.
bool isOwnKind(DWORD process, bool sameImage) {
    const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return false;
    bool own = processUser(handle) == ownUserText && sessionOf(process) == sessionOf(GetCurrentProcessId());
    if (own && sameImage) {
        std::wstring image(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        own = QueryFullProcessImageNameW(handle, 0, &image[0], &size) &&
              pathIdentity(narrow(image.substr(0, size))) == pathIdentity(executablePath());
    }
    CloseHandle(handle);
    return own;
}

// A pipe instance that only this user can open and that refuses remote clients. With `first`, made
// only when no instance of the name exists yet, whoever made it.
HANDLE newPipeInstance(bool first) {
    const std::wstring access = L"D:P(A;;GA;;;" + ownUserText + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE pipe = CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, 65536,
        65536, 0, &attributes);
    LocalFree(descriptor);
    return pipe;
}

// Reads or writes exactly `length` bytes through overlapped calls, so that the deadline holds.
bool transfer(HANDLE pipe, char* bytes, size_t length, unsigned long deadline, bool write) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool whole = event != nullptr;
    while (whole && length > 0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(length, 1u << 20));
        DWORD done = 0;
        const BOOL finished = write ? WriteFile(pipe, bytes, chunk, &done, &overlapped) : ReadFile(pipe, bytes, chunk, &done, &overlapped);
        if (!finished && GetLastError() != ERROR_IO_PENDING) {
            whole = false;
            break;
        }
        if (!finished) {
            const unsigned long now = milliseconds();
            if (now >= deadline || WaitForSingleObject(event, deadline - now) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &overlapped, &done, TRUE);
                whole = false;
                break;
            }
            if (!GetOverlappedResult(pipe, &overlapped, &done, FALSE)) {
                whole = false;
                break;
            }
        }
        if (done == 0) whole = false;
        bytes += done;
        length -= done;
    }
    if (event) CloseHandle(event);
    return whole;
}

}  // namespace

InstanceClaim claimInstance(const std::string& name, unsigned long deadline) {
    InstanceClaim claim;
    ownUserText = processUser(GetCurrentProcess());
    if (ownUserText.empty()) {
        claim.failure = "the user of the process cannot be read";
        return claim;
    }
    // The user and the session in the name keep each logon session of each user apart; the access
    // list keeps everyone else out.
    pipeName = L"\\\\.\\pipe\\" + ownUserText + L"-" + widen(std::to_string(sessionOf(GetCurrentProcessId()))) + L"-" +
               widen(name);
    claim.place = narrow(pipeName);
    unsigned long busySince = 0;
    for (;;) {
        // Identification only: the process at the other end may learn who connects, not act as them.
        const HANDLE connection = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        const DWORD error = GetLastError();
        if (connection != INVALID_HANDLE_VALUE) {
            ULONG server = 0;
            if (GetNamedPipeServerProcessId(connection, &server) && isOwnKind(server, true)) {
                claim.role = InstanceClaim::kLater;
                claim.connection = reinterpret_cast<Connection>(connection);
                return claim;
            }
            CloseHandle(connection);
            claim.failure = "the process serving " + claim.place + " is not this executable of this user and session";
            return claim;
        }
        // Only a name with no instance at all is free; a busy one is served soon. Connecting first
        // also keeps a second instance out where FILE_FLAG_FIRST_PIPE_INSTANCE is not enforced (Wine).
        if (error == ERROR_FILE_NOT_FOUND) {
            const HANDLE pipe = newPipeInstance(true);
            if (pipe != INVALID_HANDLE_VALUE) {
                InitializeCriticalSection(&acceptLock);
                waitingPipe = pipe;
                claim.role = InstanceClaim::kFirst;
                claim.connection = reinterpret_cast<Connection>(pipe);
                return claim;
            }
        }
        // Another user's program, or one of this user's that set a list of its own, holds the name.
        if (error == ERROR_ACCESS_DENIED) {
            claim.failure = "the pipe " + claim.place + " refuses this user: another program holds it";
            return claim;
        }
        const unsigned long now = milliseconds();
        if (error == ERROR_PIPE_BUSY && busySince == 0) busySince = now ? now : 1;
        if (error == ERROR_PIPE_BUSY && now - busySince >= kBusyBoundMs) {
            claim.failure = "every instance of the pipe " + claim.place + " stayed busy for " + std::to_string(kBusyBoundMs) +
                            " ms: another program holds it";
            return claim;
        }
        if (now >= deadline) {
            claim.failure = "no running instance serves " + claim.place;
            return claim;
        }
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(pipeName.c_str(), 50);
        else
            Sleep(2);
    }
}

void releaseInstance(InstanceClaim& claim) {
    if (claim.role != InstanceClaim::kFirst) return;
    // Closing the listening instance ends the accepting thread's wait on it; the connected ones that
    // wait to be served go as well, so that no instance of the name is left and the next start is a
    // first start. Their later starts learn it from the closed connection.
    EnterCriticalSection(&acceptLock);
    released = true;
    CloseHandle(waitingPipe);
    waitingPipe = INVALID_HANDLE_VALUE;
    for (HANDLE& pipe : accepted) {
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        pipe = INVALID_HANDLE_VALUE;
    }
    LeaveCriticalSection(&acceptLock);
    claim.role = InstanceClaim::kUnclaimed;
    claim.connection = kNoConnection;
}

namespace {

// Connects the waiting instance to the next later start, makes the next waiting instance at once, and
// queues the connected one, until the name is given up.
DWORD WINAPI acceptConnections(LPVOID) {
    // Static: a wait that the closing handle cancels may complete after the loop has left.
    static OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        EnterCriticalSection(&acceptLock);
        const HANDLE pipe = waitingPipe;
        ResetEvent(overlapped.hEvent);
        const bool issued = !released && pipe != INVALID_HANDLE_VALUE;
        bool connected = issued && ConnectNamedPipe(pipe, &overlapped) != 0;
        const DWORD error = issued && !connected ? GetLastError() : 0;
        connected = connected || error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
        LeaveCriticalSection(&acceptLock);
        if (error == ERROR_IO_PENDING) {
            WaitForSingleObject(overlapped.hEvent, INFINITE);
            connected = overlapped.Internal == 0;
        }
        EnterCriticalSection(&acceptLock);
        const bool gone = released || waitingPipe != pipe || !connected;
        if (!gone) {
            waitingPipe = newPipeInstance(false);
            accepted.push_back(pipe);
        } else {
            accepted.push_back(INVALID_HANDLE_VALUE);
        }
        LeaveCriticalSection(&acceptLock);
        ReleaseSemaphore(acceptedCount, 1, nullptr);
        if (gone) return 0;
    }
}

}  // namespace

Connection acceptHandOver(Connection, std::string& refused) {
    refused.clear();
    if (!accepting) {
        accepting = true;
        acceptedCount = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
        const HANDLE thread = acceptedCount ? CreateThread(nullptr, 0, acceptConnections, nullptr, 0, nullptr) : nullptr;
        if (!thread) return kNoConnection;
        CloseHandle(thread);
    }
    WaitForSingleObject(acceptedCount, INFINITE);
    EnterCriticalSection(&acceptLock);
    const HANDLE pipe = accepted.front();
    // The mark of a name given up stays for every call after this one.
    if (pipe != INVALID_HANDLE_VALUE) accepted.erase(accepted.begin());
    LeaveCriticalSection(&acceptLock);
    if (pipe == INVALID_HANDLE_VALUE) {
        ReleaseSemaphore(acceptedCount, 1, nullptr);
        return kNoConnection;
    }
    ULONG client = 0;
    if (GetNamedPipeClientProcessId(pipe, &client) && isOwnKind(client, false)) return reinterpret_cast<Connection>(pipe);
    CloseHandle(pipe);
    refused = "refused a connection of process " + std::to_string(client) + ", another user's or session's";
    return kNoConnection;
}

bool sendBytes(Connection connection, const char* bytes, size_t length, unsigned long deadline) {
    return transfer(reinterpret_cast<HANDLE>(connection), const_cast<char*>(bytes), length, deadline, true);
}

bool receiveBytes(Connection connection, char* bytes, size_t length, unsigned long deadline) {
    return transfer(reinterpret_cast<HANDLE>(connection), bytes, length, deadline, false);
}

void closeConnection(Connection connection) { CloseHandle(reinterpret_cast<HANDLE>(connection)); }

void allowForegroundOfPeer(Connection connection) {
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(connection), &server)) AllowSetForegroundWindow(server);
}

}  // namespace platform
