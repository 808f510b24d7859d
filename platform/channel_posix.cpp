// One running instance per executable and user, on POSIX: a lock file held for the process's life and
// a Unix socket beside it, in a folder only this user can enter.
#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string pathIdentity(const std::string& path) { return path; }

namespace {

// A folder only this user can enter: the runtime folder the session gives, else one of its own under
// /tmp, else (where another user made that one first) one under the user's home. Each is taken only
// when it is a real folder (no link), owned by this user and closed to everyone else, so that no one
// else can place or replace the socket in it. Empty, with why in `failure`, when there is none.
std::string privateFolder(std::string& failure) {
    const uid_t user = geteuid();
    auto isPrivate = [user](const std::string& folder) {
        struct stat status{};
        return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user &&
               (status.st_mode & 077) == 0;
    };
    // The variable may be another user's: runuser and su keep the environment.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && isPrivate(runtime)) return runtime;
    const std::string own = "/tmp/launcher-" + std::to_string(user);
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = "cannot make " + own + ": " + std::strerror(errno);
        return std::string();
    }
    if (isPrivate(own)) return own;
    failure = own + " is not a folder of this user's that only this user can enter";
    // The home of the user database, not $HOME, which su and runuser may keep from another user.
    const passwd* entry = getpwuid(user);
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/') return std::string();
    const std::string home = std::string(entry->pw_dir) + "/.launcher";
    if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
        failure += "; cannot make " + home + ": " + std::strerror(errno);
        return std::string();
    }
    if (isPrivate(home)) return home;
    failure += "; nor is " + home;
    return std::string();
}

// Held for the process's life by the first instance; the system lets go of it however the process
// ends, which leaves nothing stale behind.
int instanceLock = -1;
std::string instanceSocket;

bool peerIsThisUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Waits until the connection can be read or written, or the deadline passes.
bool ready(int connection, short events, unsigned long deadline) {
    for (;;) {
        const unsigned long now = milliseconds();
        if (now >= deadline) return false;
        pollfd wanted{connection, events, 0};
        const int got = poll(&wanted, 1, static_cast<int>(deadline - now));
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

}  // namespace

InstanceClaim claimInstance(const std::string& name, unsigned long deadline) {
    InstanceClaim claim;
    const std::string folder = privateFolder(claim.failure);
    if (folder.empty()) return claim;
    claim.place = folder + "/" + name + ".socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (claim.place.size() >= sizeof address.sun_path) {
        claim.failure = "the socket's path " + claim.place + " is too long";
        return claim;
    }
    std::memcpy(address.sun_path, claim.place.c_str(), claim.place.size() + 1);
    const std::string lockPath = folder + "/" + name + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        claim.failure = "cannot open " + lockPath + ": " + std::strerror(errno);
        return claim;
    }
    // The first takes the lock and then binds; a later start that comes in between finds no socket
    // yet and tries again, as it does when the first's backlog is full.
    for (;;) {
        if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
            unlink(claim.place.c_str());
            const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener, SOMAXCONN) != 0) {
                claim.failure = "cannot listen at " + claim.place + ": " + std::strerror(errno);
                if (listener >= 0) close(listener);
                close(lock);
                return claim;
            }
            instanceLock = lock;
            instanceSocket = claim.place;
            claim.role = InstanceClaim::kFirst;
            claim.connection = listener;
            return claim;
        }
        const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connection >= 0 && connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (peerIsThisUser(connection)) {
                close(lock);
                claim.role = InstanceClaim::kLater;
                claim.connection = connection;
                return claim;
            }
            claim.failure = "the process listening at " + claim.place + " is another user's";
        }
        if (connection >= 0) close(connection);
        if (milliseconds() >= deadline || !claim.failure.empty()) {
            if (claim.failure.empty()) claim.failure = "no running instance listens at " + claim.place;
            close(lock);
            return claim;
        }
        usleep(2000);
    }
}

void releaseInstance(InstanceClaim& claim) {
    if (claim.role != InstanceClaim::kFirst) return;
    // The socket goes before the lock, so that the next first start finds neither.
    unlink(instanceSocket.c_str());
    shutdown(static_cast<int>(claim.connection), SHUT_RDWR);
    close(static_cast<int>(claim.connection));
    close(instanceLock);
    instanceLock = -1;
    claim.role = InstanceClaim::kUnclaimed;
    claim.connection = kNoConnection;
}

Connection acceptHandOver(Connection listener, std::string& refused) {
    refused.clear();
    for (;;) {
        const int connection = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection >= 0) {
            if (peerIsThisUser(connection)) return connection;
            close(connection);
            refused = "refused a connection of another user";
            return kNoConnection;
        }
        if (errno != EINTR && errno != ECONNABORTED) return kNoConnection;
    }
}

bool sendBytes(Connection connection, const char* bytes, size_t length, unsigned long deadline) {
    while (length > 0) {
        const ssize_t sent = send(static_cast<int>(connection), bytes, length, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
        } else if (sent < 0 && errno != EINTR && (errno != EAGAIN || !ready(static_cast<int>(connection), POLLOUT, deadline))) {
            return false;
        }
    }
    return true;
}

bool receiveBytes(Connection connection, char* bytes, size_t length, unsigned long deadline) {
    while (length > 0) {
        const ssize_t got = recv(static_cast<int>(connection), bytes, length, 0);
        if (got == 0) return false;
        if (got > 0) {
            bytes += got;
            length -= static_cast<size_t>(got);
        } else if (errno != EINTR && (errno != EAGAIN || !ready(static_cast<int>(connection), POLLIN, deadline))) {
            return false;
        }
    }
    return true;
}

void closeConnection(Connection connection) { close(static_cast<int>(connection)); }

void allowForegroundOfPeer(Connection) {}

}  // namespace platform
