// The hash of a whole cache file, which its name holds.
#include "cache/internal.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace startup_cache {

namespace {

// In the machine's byte order (little-endian on every target): a cache never leaves its machine. A
// loop over the bytes instead made the hash ten times slower.
uint64_t wordAt(const unsigned char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Each lane is a chain of steps that are each one to one, so a change in any word changes its lane.
// The lanes stay in local variables: the blocks' bytes could alias the record's, and the compiler would
// store and load them again at every block.
void addBlocks(ContentHash& hash, const unsigned char* blocks, size_t count) {
    constexpr uint64_t kMultiplier = 0x9fb21c651e98df25ull;
    uint64_t lane0 = hash.lanes[0], lane1 = hash.lanes[1], lane2 = hash.lanes[2], lane3 = hash.lanes[3];
    for (const unsigned char* block = blocks; block != blocks + 32 * count; block += 32) {
        lane0 = (lane0 ^ wordAt(block)) * kMultiplier;
        lane1 = (lane1 ^ wordAt(block + 8)) * kMultiplier;
        lane2 = (lane2 ^ wordAt(block + 16)) * kMultiplier;
        lane3 = (lane3 ^ wordAt(block + 24)) * kMultiplier;
    }
    hash.lanes[0] = lane0, hash.lanes[1] = lane1, hash.lanes[2] = lane2, hash.lanes[3] = lane3;
}

uint64_t mixed(uint64_t value) {
    value = (value ^ (value >> 33)) * 0xff51afd7ed558ccdull;
    value = (value ^ (value >> 33)) * 0xc4ceb9fe1a85ec53ull;
    return value ^ (value >> 33);
}

}  // namespace

// Reads the private file at `path` whole into `hash`; see platform::readPrivateFile.
bool hashPrivateFile(const std::string& path, uint64_t& size, ContentHash& hash, std::string& failure) {
    const platform::FilePieceReader add = [](void* context, std::string_view piece) {
        addToHash(*static_cast<ContentHash*>(context), piece);
    };
    return platform::readPrivateFile(path, size, add, &hash, failure);
}

}  // namespace startup_cache

using namespace startup_cache;

void addToHash(ContentHash& hash, std::string_view bytes) {
    const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = next + bytes.size();
    const size_t pending = static_cast<size_t>(hash.length % sizeof hash.pending);
    hash.length += bytes.size();
    if (pending > 0) {
        const size_t taken = std::min(sizeof hash.pending - pending, static_cast<size_t>(end - next));
        std::memcpy(hash.pending + pending, next, taken);
        next += taken;
        if (pending + taken < sizeof hash.pending) return;
        addBlocks(hash, hash.pending, 1);
    }
    const size_t blocks = static_cast<size_t>(end - next) / sizeof hash.pending;
    addBlocks(hash, next, blocks);
    next += blocks * sizeof hash.pending;
    std::memcpy(hash.pending, next, static_cast<size_t>(end - next));
}

uint32_t hashValue(const ContentHash& hash) {
    // The last block's bytes past the end are zeros, and the length tells them from bytes of zero.
    ContentHash last = hash;
    const size_t pending = static_cast<size_t>(hash.length % sizeof hash.pending);
    std::memset(last.pending + pending, 0, sizeof last.pending - pending);
    if (pending > 0) addBlocks(last, last.pending, 1);
    uint64_t value = mixed(hash.length);
    for (const uint64_t lane : last.lanes) value = mixed(value ^ lane);
    return static_cast<uint32_t>(value);
}
