// Files the launcher hands to its VM to map as they are (the start-up cache), on POSIX: what makes a
// folder or file this user's alone, by its owner and mode and those of the folders above it.
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Why a file or folder of the given status is not this user's alone; empty when it is.
std::string foreignOwnership(const struct stat& status) {
    char text[64];
    if (status.st_uid != geteuid())
        std::snprintf(text, sizeof text, "belongs to another user (uid %lu)", static_cast<unsigned long>(status.st_uid));
    else if (status.st_mode & 022)
        std::snprintf(text, sizeof text, "may be written by others (mode %03o)", static_cast<unsigned>(status.st_mode & 0777));
    else
        text[0] = '\0';
    return text;
}

}  // namespace

namespace {

// Why a folder above `path` would let someone else move `path` away and put another in its place;
// empty when none would. Each must be this user's or the system's and open to others only with the
// sticky bit (/tmp), which keeps them from moving what is not theirs; a link among them must be this
// user's or the system's too, or its owner could point it elsewhere. One that does not exist yet is
// passed over; one that cannot be asked ends the walk, for the steps after it to tell.
std::string foreignAbove(const std::string& path) {
    char text[80];
    for (std::string above = path; above != "/";) {
        const size_t up = above.find_last_of('/');
        above = up == 0 || up == std::string::npos ? "/" : above.substr(0, up);
        struct stat status{};
        if (lstat(above.c_str(), &status) != 0) {
            if (errno != ENOENT) break;
            continue;
        }
        if (status.st_uid != geteuid() && status.st_uid != 0) {
            std::snprintf(text, sizeof text, ", which belongs to another user (uid %lu)", static_cast<unsigned long>(status.st_uid));
            return (S_ISLNK(status.st_mode) ? "lies under the link " : "lies in ") + above + text;
        }
        if (!S_ISLNK(status.st_mode) && (status.st_mode & 022) && !(status.st_mode & S_ISVTX))
            return "lies in " + above + ", which others may write";
    }
    return std::string();
}

}  // namespace

bool makePrivateFolder(const std::string& folder, std::string& failure) {
    // Asked before anything is made in them, so that nothing is made in another user's folder.
    failure = foreignAbove(folder);
    if (!failure.empty()) return false;
    // Missing folders above are made closed to writes by others whatever the umask (002 would open
    // them to the group), so that the next start trusts them too.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        if (mkdir(folder.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) break;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = std::string("cannot be made: ") + std::strerror(errno);
        return false;
    }
    // Asked again now that they all exist, one made by someone else meanwhile among them, and the
    // folders that the links among them lead to.
    failure = foreignAbove(folder);
    char* real = failure.empty() ? realpath(folder.c_str(), nullptr) : nullptr;
    if (real) {
        failure = foreignAbove(real);
        std::free(real);
    }
    if (!failure.empty()) return false;
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        failure = errno == ENOTDIR || errno == ELOOP ? "is a link or no folder" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat status{};
    failure = fstat(descriptor, &status) != 0 ? std::string("cannot be asked: ") + std::strerror(errno) : foreignOwnership(status);
    close(descriptor);
    return failure.empty();
}

bool readPrivateFile(const std::string& path, uint64_t& size, FilePieceReader give, void* context, std::string& failure) {
    // O_NONBLOCK: a FIFO in the file's place would otherwise hold the open until someone writes to it.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        failure = errno == ELOOP ? "is a link" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat status{};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        failure = "is not a regular file";
    } else {
        failure = foreignOwnership(status);
    }
    if (failure.empty()) size = static_cast<uint64_t>(status.st_size);
    if (failure.empty() && give) {
        std::vector<char> piece(1 << 16);
        uint64_t got = 0;
        while (got < size) {
            const ssize_t length = pread(descriptor, piece.data(), piece.size(), static_cast<off_t>(got));
            if (length < 0 && errno == EINTR) continue;
            if (length <= 0) {
                failure = length < 0 ? std::string("cannot be read: ") + std::strerror(errno) : "ended before its size";
                break;
            }
            give(context, std::string_view(piece.data(), static_cast<size_t>(length)));
            got += static_cast<uint64_t>(length);
        }
    }
    close(descriptor);
    return failure.empty();
}

bool sealFile(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status{};
    // A umask of 002 leaves what the VM writes open to the user's group.
    const bool sealed = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                        fchmod(descriptor, status.st_mode & 0755) == 0 && fsync(descriptor) == 0;
    close(descriptor);
    return sealed;
}

}  // namespace platform
