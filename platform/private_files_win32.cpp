// Files the launcher hands to its VM to map as they are (the start-up cache), on Windows: what makes
// a folder or file this user's alone, by its owner and access list and those of the folder above it.
#include "platform.h"

#include "platform/win32_internal.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// The rights that let their holder change a file or folder, or what a folder holds.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// The rights over the folder above the launcher's own that let their holder move that one away and
// put another in its place: to remove what it holds, or to change its access list or owner. Adding
// files or folders to it does not (every user may in %ProgramData%).
constexpr DWORD kMoveRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// One piece of the process token's information; empty when it cannot be read.
std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token;
    std::vector<unsigned char> buffer;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    buffer.resize(size);
    if (!size || !GetTokenInformation(token, kind, buffer.data(), size, &size)) buffer.clear();
    CloseHandle(token);
    return buffer;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    unsigned char known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// The system's own owners, who may do anything anyway: SYSTEM, the Administrators and TrustedInstaller
// (which owns the system drive's root).
bool isSystemOwner(PSID sid) {
    LPWSTR text = nullptr;
    bool installer = false;
    if (ConvertSidToStringSidW(sid, &text)) {
        installer = std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
        LocalFree(text);
    }
    return installer || isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Why the file or folder open in `handle` is not this user's alone; empty when it is. Its owner is
// the user, the token's owner (the Administrators group for an elevated process) or the system, and
// its access list grants `rights` (to change it, or what a folder will hold) to no one else but the
// system and the administrators, who may anyway.
std::string foreignAccess(HANDLE handle, DWORD rights = kChangeRights) {
    const std::vector<unsigned char> user = tokenInformation(TokenUser), owner = tokenInformation(TokenOwner);
    if (user.empty() || owner.empty()) return "cannot be checked: the user of the process cannot be read";
    const PSID userSid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    const PSID ownerSid = reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner;
    PSID fileOwner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &fileOwner, nullptr, &access, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "cannot be checked: " + errorText(error);
    std::string failure;
    if (!fileOwner || !(EqualSid(fileOwner, userSid) || EqualSid(fileOwner, ownerSid) || isSystemOwner(fileOwner)))
        failure = "belongs to another user";
    else if (!access)
        failure = "grants everyone every right";
    for (DWORD i = 0; failure.empty() && i < access->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(access, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const ACCESS_ALLOWED_ACE* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (!(allowed->Mask & rights) || EqualSid(sid, userSid) || EqualSid(sid, ownerSid) ||
            isWellKnown(sid, WinLocalSystemSid) || isWellKnown(sid, WinBuiltinAdministratorsSid) ||
            isWellKnown(sid, WinCreatorOwnerSid))
            continue;
        LPWSTR text = nullptr;
        failure = "lets another user or group change it";
        if (ConvertSidToStringSidW(sid, &text)) {
            failure += " (" + narrow(text) + ")";
            LocalFree(text);
        }
    }
    LocalFree(descriptor);
    return failure;
}

// Opens a file or folder itself, never what a link or junction leads to.
HANDLE openForCheck(const std::string& path, DWORD access) {
    return CreateFileW(widen(path).c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                           SECURITY_IDENTIFICATION,
                       nullptr);
}

DWORD attributesOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileInformationByHandle(handle, &information) ? information.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool makePrivateFolder(const std::string& folder, std::string& failure) {
    const size_t split = folder.find_last_of("\\/");
    if (split != std::string::npos && split > 2 && !makeFolders(folder.substr(0, split))) {
        failure = "cannot be made: " + errorText(GetLastError());
        return false;
    }
    // The user, the system and the administrators, whatever the folder above grants (in
    // %ProgramData% every user may add files).
    const std::vector<unsigned char> user = tokenInformation(TokenUser);
    LPWSTR userText = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!user.empty() && ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &userText)) {
        const std::wstring access = L"D:P(A;OICI;FA;;;" + std::wstring(userText) + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
        LocalFree(userText);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr);
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(widen(folder).c_str(), descriptor ? &attributes : nullptr) != 0;
    const DWORD error = made ? ERROR_SUCCESS : GetLastError();
    if (descriptor) LocalFree(descriptor);
    if (!made && error != ERROR_ALREADY_EXISTS) {
        failure = "cannot be made: " + errorText(error);
        return false;
    }
    const HANDLE handle = openForCheck(folder, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = "cannot be opened: " + errorText(GetLastError());
        return false;
    }
    const DWORD kind = attributesOf(handle);
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) || (kind & FILE_ATTRIBUTE_REPARSE_POINT))
        failure = "is a link or no folder";
    else
        failure = foreignAccess(handle);
    CloseHandle(handle);
    // Whoever may remove what the folder above holds may move this one away and put another in its
    // place.
    const HANDLE above = failure.empty() && split != std::string::npos ? openForCheck(folder.substr(0, split), 0) : INVALID_HANDLE_VALUE;
    if (above != INVALID_HANDLE_VALUE) {
        const std::string parent = foreignAccess(above, kMoveRights);
        if (!parent.empty()) failure = "lies in " + folder.substr(0, split) + ", which " + parent;
        CloseHandle(above);
    }
    return failure.empty();
}

bool readPrivateFile(const std::string& path, uint64_t& size, FilePieceReader give, void* context, std::string& failure) {
    const HANDLE file = openForCheck(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE) {
        failure = "cannot be opened: " + errorText(GetLastError());
        return false;
    }
    const DWORD kind = attributesOf(file);
    LARGE_INTEGER bytes{};
    if (GetFileType(file) != FILE_TYPE_DISK || kind == INVALID_FILE_ATTRIBUTES ||
        (kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !GetFileSizeEx(file, &bytes))
        failure = "is not a regular file";
    else
        failure = foreignAccess(file);
    if (failure.empty()) size = static_cast<uint64_t>(bytes.QuadPart);
    if (failure.empty() && give) {
        std::vector<char> piece(1 << 16);
        for (uint64_t got = 0; got < size;) {
            DWORD length = 0;
            const bool read = ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &length, nullptr);
            if (!read || length == 0) {
                failure = read ? "ended before its size" : "cannot be read: " + errorText(GetLastError());
                break;
            }
            give(context, std::string_view(piece.data(), length));
            got += length;
        }
    }
    CloseHandle(file);
    return failure.empty();
}

bool sealFile(const std::string& path) {
    // The folder's access list, which the file inherits, keeps everyone else from writing it. JDK 17
    // writes its archive read-only, which no handle may write through.
    const std::wstring name = widen(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    const HANDLE file = openForCheck(path, GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD kind = attributesOf(file);
    const bool sealed = GetFileType(file) == FILE_TYPE_DISK && kind != INVALID_FILE_ATTRIBUTES &&
                        !(kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && FlushFileBuffers(file);
    CloseHandle(file);
    return sealed;
}

}  // namespace platform
