// The count beside a cache: how many classes the list it was made from held, in its name, and how
// many starts have mapped it since, in its size; which of those starts list their classes, and whether
// a list makes the cache again.
#include "cache/internal.h"

#include "platform/platform.h"

namespace startup_cache {

namespace {

// The starts after a first start's list made the cache that list their classes: the first start may
// have been a short one (the window shown and closed), whose cache lacks much of what later starts load.
constexpr uint64_t kFirstListings = 2;
// Then one start in this many lists, for a use that changes later: 5 to 10 % of one start in 32.
constexpr uint64_t kListingPeriod = 32;

void countPiece(void* context, std::string_view piece) { countListedClasses(*static_cast<ClassListCount*>(context), piece); }

void appendBytes(const std::string& path, size_t count) {
    const platform::Output output = platform::openAppendFile(path);
    if (output == platform::kNoOutput) return;
    platform::writeOutput(output, std::string(count, '.'));
    platform::closeOutput(output);
}

}  // namespace

bool readCacheUse(const CachePlace& place, const std::vector<std::string>& names, CacheUse& use, bool countThisStart) {
    for (const std::string& name : names) {
        const CacheName read = readCacheFileName(place.stem, name);
        if (read.kind != CacheName::kCount || read.key != place.key) continue;
        use.path = inFolder(place.folder, name);
        use.classes = read.process;
        std::string failure;
        if (!platform::readPrivateFile(use.path, use.starts, nullptr, nullptr, failure)) {
            traceCache({use.path, " ", failure, "; no start lists its classes"});
            return false;
        }
        if (countThisStart) appendBytes(use.path, 1);
        return true;
    }
    return true;
}

uint64_t listedClasses(const std::string& list) {
    ClassListCount count;
    uint64_t size = 0;
    std::string failure;
    platform::readPrivateFile(list, size, countPiece, &count, failure);
    return count.classes;
}

void writeCacheCount(const CachePlace& place, uint64_t classes, bool madeAgain) {
    // No list holds 2^32 lines: that would be a file of tens of gigabytes.
    const std::string path = placeFile(place, CacheName::kCount, static_cast<unsigned long>(classes));
    // A cache made again from a start that mapped one holds what later starts load: their first ones
    // need not list again.
    if (platform::createNewFile(path) && madeAgain) appendBytes(path, kFirstListings);
}

}  // namespace startup_cache

bool listsClassesWhileMapping(uint64_t starts) { return starts < kFirstListings || starts % kListingPeriod == 0; }

bool listMakesCacheAgain(uint64_t listed, uint64_t cached) { return listed > cached && listed - cached >= cached / 10; }

void countListedClasses(ClassListCount& count, std::string_view piece) {
    for (const char c : piece) {
        if (count.lineStart && c != '#' && c != '@' && c != '\n' && c != '\r') ++count.classes;
        count.lineStart = c == '\n';
    }
}
