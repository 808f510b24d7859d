#include "cache/startup_cache.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

uint32_t hashOf(std::string_view bytes, size_t pieceLength) {
    ContentHash hash;
    for (size_t at = 0; at < bytes.size(); at += pieceLength) addToHash(hash, bytes.substr(at, pieceLength));
    return hashValue(hash);
}

// The hash of a cache file's bytes, which its name holds: read in pieces of any length, and changed by
// any change of a byte, by bytes cut off or added, even zeros.
TEST(StartupCache, ContentHashSeesEveryByte) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + i / 3);
    const uint32_t whole = hashOf(bytes, bytes.size());
    for (const size_t piece : {1, 3, 31, 32, 33, 64, 999}) EXPECT_EQ(whole, hashOf(bytes, piece)) << piece;
    for (size_t at = 0; at < bytes.size(); ++at) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        ASSERT_NE(whole, hashOf(changed, 64)) << at;
    }
    for (const size_t length : {0, 1, 31, 32, 999}) EXPECT_NE(whole, hashOf(bytes.substr(0, length), 64)) << length;
    EXPECT_NE(hashOf(std::string(32, '\0'), 64), hashOf(std::string(33, '\0'), 64));
    EXPECT_NE(hashOf("", 1), hashOf(std::string(1, '\0'), 1));
    // The Wine tests name cache files with a copy of this hash of their own.
    EXPECT_EQ(3034346131u, hashOf("launcher", 3));
    std::string counted;
    for (int i = 0; i < 100; ++i) counted += static_cast<char>(i);
    EXPECT_EQ(1006955577u, hashOf(counted, 7));
}

}  // namespace
