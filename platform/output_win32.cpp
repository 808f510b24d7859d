// Outputs on Windows: the VM's stream through its own C runtime, and the handles the trace writes to
// unbuffered.
#include "platform.h"

#include "platform/win32_internal.h"

#include <io.h>

#include <cstring>

namespace platform {

namespace {

using StreamWrite = size_t(__cdecl*)(const void* data, size_t size, size_t count, FILE* stream);
using StreamFlush = int(__cdecl*)(FILE* stream);
StreamWrite vmFwrite = nullptr;
StreamFlush vmFflush = nullptr;

}  // namespace

void findVmStreamFunctions(void* vmLibrary) {
    // The import table of the loaded library, read where the loader mapped it. The C runtime is the
    // DLL that exports the stream functions: msvcr100.dll for a JDK 8, an api-ms-win-crt DLL that
    // leads to ucrtbase.dll for later ones.
    const auto* base = static_cast<const unsigned char*>(vmLibrary);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        // Loaded already, as an import of the library: this only finds it.
        const HMODULE runtime = LoadLibraryA(reinterpret_cast<const char*>(base + entry->Name));
        const auto write = reinterpret_cast<StreamWrite>(findSymbol(runtime, "fwrite"));
        const auto flush = reinterpret_cast<StreamFlush>(findSymbol(runtime, "fflush"));
        if (write && flush) {
            vmFwrite = write;
            vmFflush = flush;
            return;
        }
    }
}

void writeVmOutput(FILE* vmStream, const char* text, size_t length) {
    if (vmFwrite) {
        vmFwrite(text, 1, length, vmStream);
        vmFflush(vmStream);
        return;
    }
    // Without the VM's C runtime, whose FILE layout and lock msvcrt does not know, the text goes
    // straight to the handle of standard error, where the VM prints its reasons and warnings, each
    // line feed as CR LF, as a stream in text mode writes it.
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    for (size_t start = 0; start < length;) {
        const char* lineFeed = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        const size_t end = lineFeed ? static_cast<size_t>(lineFeed - text) : length;
        WriteFile(standardError, text + start, static_cast<DWORD>(end - start), &written, nullptr);
        if (lineFeed) WriteFile(standardError, "\r\n", 2, &written, nullptr);
        start = end + (lineFeed ? 1 : 0);
    }
}

Output openAppendFile(const std::string& name) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: Windows puts each write at the file's end in one step,
    // where the C runtime's append mode moves there first and then writes. FILE_READ_DATA is for
    // fileStart, and for the lock in writeOutput, which a handle without it cannot take. A handle of
    // CreateFileW without security attributes is not inherited.
    const HANDLE file = CreateFileW(widen(name).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoOutput;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return kNoOutput;
    }
    return reinterpret_cast<Output>(file);
}

std::string fileStart(Output output, size_t length) {
    std::string start(length, '\0');
    OVERLAPPED beginning{};
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(output), &start[0], static_cast<DWORD>(length), &got, &beginning)) got = 0;
    start.resize(got);
    return start;
}

void closeOutput(Output output) { CloseHandle(reinterpret_cast<HANDLE>(output)); }

Output traceFallbackOutput() {
    // A GUI program's standard error leads somewhere only when whoever started it redirected it;
    // otherwise the console the launcher attached to shows the trace.
    const intptr_t handle = _get_osfhandle(_fileno(stderr));
    if (handle != -1 && handle != -2 && handle != 0) return handle;
    if (!GetConsoleWindow()) return kNoOutput;
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    return console == INVALID_HANDLE_VALUE ? kNoOutput : reinterpret_cast<Output>(console);
}

void writeOutput(Output output, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(output);
    // Wine moves to the end and then writes, even for an append-only handle: a lock on a byte far
    // past any end makes the launches that share a file write one at a time. A console or a pipe
    // takes no lock, and gets the write all the same.
    OVERLAPPED pastTheEnd{};
    pastTheEnd.Offset = 0xFFFFFFFE;
    pastTheEnd.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &pastTheEnd) != 0;
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (locked) UnlockFileEx(handle, 0, 1, 0, &pastTheEnd);
}

}  // namespace platform
