#include "cache/startup_cache.h"

#include <gtest/gtest.h>

namespace {

// Listing costs a start that maps the cache: only the first two after a first start's cache list,
// then one in 32.
TEST(StartupCache, AFewStartsThatMapTheCacheListTheirClasses) {
    const struct { uint64_t starts; bool lists; } cases[] = {
        {0, true}, {1, true}, {2, false}, {3, false}, {31, false}, {32, true}, {33, false}, {63, false}, {64, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.lists, listsClassesWhileMapping(c.starts)) << c.starts;
}

// A tenth more classes than the cache's list held makes it again; fewer, or a start that loaded
// other classes but not more, leaves it.
TEST(StartupCache, ATenthMoreClassesMakesTheCacheAgain) {
    const struct { uint64_t listed, cached; bool again; } cases[] = {
        {1100, 1000, true}, {1099, 1000, false}, {1000, 1000, false}, {600, 1000, false}, {6000, 1000, true},
        // A cache of no known list (made by an earlier launcher, its count lost) is made again once.
        {700, 0, true}, {0, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.again, listMakesCacheAgain(c.listed, c.cached)) << c.listed << " " << c.cached;
}

// The lines of a class list that name a class, however the file comes in pieces.
TEST(StartupCache, AClassListCountsTheLinesThatNameAClass) {
    const struct { const char* text; uint64_t classes; } cases[] = {
        {"java/lang/Object id: 0\njava/lang/String id: 1\n", 2},
        {"java/lang/Object id: 0\r\njava/lang/String id: 1", 2},
        {"# NOTE: Do not modify this file.\n#\njava/lang/Object id: 0\n", 1},
        {"java/lang/Object id: 0\n@lambda-proxy java/lang/Object run ()V\n@cp java/lang/Object 5 7\n", 1},
        {"\n\njava/lang/Object id: 0\n\n", 1},
        {"", 0},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            ClassListCount count;
            countListedClasses(count, std::string_view(text).substr(0, cut));
            countListedClasses(count, std::string_view(text).substr(cut));
            EXPECT_EQ(c.classes, count.classes) << c.text << " cut at " << cut;
        }
    }
}

}  // namespace
