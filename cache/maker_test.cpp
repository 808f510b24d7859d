#include "cache/startup_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.h"

namespace {

// The test binary started again by the case below: it does what the variable says before any test runs.
const bool kStartedAgain = [] {
    std::string role;
    if (!platform::getEnvironmentVariable("LAUNCHER_TEST_AGAIN", role)) return false;
    if (role == "hang") platform::waitForever();
    std::exit(7);
}();

// The maker's VM that writes the cache runs within a bound: one that runs past it (a stopped process,
// a VM that loops) would keep the key's lock for good.
TEST(StartupCache, TheDumpRunsWithinItsBound) {
    const struct { const char* role; unsigned long bound; int status; } cases[] = {
        {"exit", 60000, 7},
        {"hang", 300, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.role);
        platform::setEnvironmentVariable("LAUNCHER_TEST_AGAIN", c.role);
        EXPECT_EQ(c.status, platform::runAgainInBackground(platform::currentDirectory(), c.bound));
    }
    platform::removeEnvironmentVariable("LAUNCHER_TEST_AGAIN");
    EXPECT_FALSE(kStartedAgain);
}

}  // namespace
