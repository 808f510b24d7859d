// What makes a folder or file the user's own, and when a process runs no more, on the system the unit
// tests run on (Linux): cases that hold whatever user runs the suite and whatever reaps its orphans.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

constexpr uid_t kNobody = 65534;

std::string temporaryFolder() {
    char name[] = "/tmp/private-files-test-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(name));
    return name;
}

void writeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "archive";
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

TEST(PrivateFiles, SealingTakesTheWriteRightFromTheGroupAndOthers) {
    const std::string folder = temporaryFolder();
    // Set by chmod, not by a umask, so that every VM's way of writing the file is met on any machine.
    const struct { mode_t before, after; } cases[] = {
        {0666, 0644}, {0664, 0644}, {0660, 0640}, {0620, 0600}, {0602, 0600}, {0600, 0600}, {0777, 0755}, {0444, 0444},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.before));
        const std::string path = folder + "/cache.jsa";
        writeFile(path, c.before);
        EXPECT_TRUE(platform::sealFile(path));
        struct stat status{};
        ASSERT_EQ(0, stat(path.c_str(), &status));
        EXPECT_EQ(c.after, status.st_mode & 07777);
        std::remove(path.c_str());
    }
    // Neither a link (whose target it would change) nor a folder nor nothing is sealed.
    writeFile(folder + "/target", 0666);
    ASSERT_EQ(0, symlink((folder + "/target").c_str(), (folder + "/link").c_str()));
    EXPECT_FALSE(platform::sealFile(folder + "/link"));
    struct stat target{};
    ASSERT_EQ(0, stat((folder + "/target").c_str(), &target));
    EXPECT_EQ(0666u, target.st_mode & 07777);
    EXPECT_FALSE(platform::sealFile(folder));
    EXPECT_FALSE(platform::sealFile(folder + "/missing"));
    std::system(("rm -rf " + folder).c_str());
}

TEST(PrivateFiles, RootsFoldersAboveAreTrustedAndAnotherUsersAreNot) {
    // Root's own folders above (/, /tmp) are mistaken for the user's own when the user is root: the case
    // runs as nobody then, in a child, so that it meets them as every other user does.
    const bool root = geteuid() == 0;
    const std::string folder = temporaryFolder();
    const std::string foreign = folder + "/foreign";
    ASSERT_EQ(0, mkdir(foreign.c_str(), 0755));
    // Only root can give a folder to a third user; run as another user, the suite leaves that row out
    // (the cache's end-to-end cases that make a user of their own need root too).
    const bool foreignRow = root && chown(foreign.c_str(), kNobody - 1, kNobody - 1) == 0;
    if (root) {
        ASSERT_EQ(0, chown(folder.c_str(), kNobody, kNobody));
    }
    const auto check = [&] {
        if (root && setresuid(kNobody, kNobody, kNobody) != 0) std::_Exit(2);
        std::string failure;
        const bool own = platform::makePrivateFolder(folder + "/cache/startup-cache", failure);
        std::string refused;
        const bool foreignTaken = foreignRow && platform::makePrivateFolder(foreign + "/cache", refused);
        const bool named = !foreignRow || refused == "lies in " + foreign + ", which belongs to another user (uid " +
                                                         std::to_string(kNobody - 1) + ")";
        std::fprintf(stderr, "own: %s; foreign: %s\n", failure.c_str(), refused.c_str());
        std::_Exit(own && !foreignTaken && named ? 0 : 1);
    };
    EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
    std::system(("rm -rf " + folder).c_str());
}

TEST(Processes, AProcessThatEndedRunsNoMoreBeforeItIsReaped) {
    EXPECT_TRUE(platform::processRuns(static_cast<unsigned long>(getpid())));
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) _exit(0);
    // A zombie until this process reaps it, whatever the machine's first process does with orphans.
    std::string state;
    for (int i = 0; i < 500 && state != "Z"; ++i) {
        std::ifstream file("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind(')');
        state = end == std::string::npos || end + 2 >= text.size() ? "" : text.substr(end + 2, 1);
        if (state != "Z") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ("Z", state);
    EXPECT_FALSE(platform::processRuns(static_cast<unsigned long>(child)));
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    EXPECT_FALSE(platform::processRuns(static_cast<unsigned long>(child)));
}

}  // namespace
