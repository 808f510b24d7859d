/*
 * Runs takeSplashImage and makesAwtHeadless over tables of VM option lists. The first function
 * both returns a value and edits its list, so its cases check the image and the options left
 * behind; the second only reads. Both take the last matching option and match the prefix exactly,
 * case included.
 */
#include <gtest/gtest.h>

#include "settings/launch_settings.h"

namespace {

using Options = std::vector<std::string>;

TEST(SplashOption, TheLastImageCountsAndNoSplashOptionReachesTheVm) {
    // "-splash:" alone gives an empty image that is present, which differs from std::nullopt, and
    // the option is removed all the same.
    const struct { const char* name; Options options; std::optional<std::string> image; Options left; } cases[] = {
        {"none", {"-Duser.start.dir=/s", "-Xmx1g"}, std::nullopt, {"-Duser.start.dir=/s", "-Xmx1g"}},
        {"one", {"-Duser.start.dir=/s", "-splash:s.png", "-Xmx1g"}, "s.png", {"-Duser.start.dir=/s", "-Xmx1g"}},
        {"the last of several", {"-splash:a.png", "-Xss1m", "-splash:b.png"}, "b.png", {"-Xss1m"}},
        {"a blank and a colon kept", {"-splash:images/my splash.png", "-splash:C:\\x:y.gif"}, "C:\\x:y.gif", {}},
        {"an empty name", {"-splash:a.png", "-splash:"}, "", {}},
        {"only the exact prefix", {"-splash", "-Splash:a.png", "-Dx=-splash:b.png", "-splashx"}, std::nullopt,
         {"-splash", "-Splash:a.png", "-Dx=-splash:b.png", "-splashx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is const and takeSplashImage erases in place, so it works on a copy.
        Options options = c.options;
        EXPECT_EQ(c.image, takeSplashImage(options));
        EXPECT_EQ(c.left, options);
    }
}

TEST(SplashOption, HeadlessOnlyWhenTheLastHeadlessSettingIsTrue) {
    // The value must equal "true" to the letter, so "TRUE" and "true " with a trailing blank both
    // count as false.
    const struct { Options options; bool headless; } cases[] = {
        {{}, false},
        {{"-Djava.awt.headless=true"}, true},
        {{"-Djava.awt.headless=TRUE"}, false},
        {{"-Djava.awt.headless=true", "-Djava.awt.headless=false"}, false},
        {{"-Djava.awt.headless=yes", "-Xmx1g", "-Djava.awt.headless=true"}, true},
        {{"-Djava.awt.headless=true "}, false},
        {{"-Djava.awt.headlessx=true", "-Dother=-Djava.awt.headless=true"}, false},
    };
    for (const auto& c : cases) {
        // These cases have no name, so the options themselves label a failure.
        SCOPED_TRACE(testing::PrintToString(c.options));
        EXPECT_EQ(c.headless, makesAwtHeadless(c.options));
    }
}

}  // namespace
