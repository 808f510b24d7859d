// Reads arbitrary cache folder names and runtime "release" files, both of which anyone who can write
// the folder or the runtime may have put there, and checks that the readers never fail: a name is
// taken for a finished cache only when it is one of the executable's own, a name the launcher made
// reads back as what it was made from, and the feature version stays within its four digits.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "vmhost/startup_cache.h"

namespace {

constexpr std::string_view kStem = "app";

uint64_t read64(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, data, size < 8 ? size : 8);
    return value;
}

void checkName(std::string_view name, CacheMechanism mechanism) {
    CacheFile file;
    if (!parseCacheFileName(kStem, name, mechanism, file)) return;
    check(isCacheFileOf(kStem, name), "a finished cache that is not the executable's own");
    CacheFile again;
    check(parseCacheFileName(kStem, cacheFileName(kStem, file, mechanism), mechanism, again) &&
              again.key == file.key && again.size == file.size && again.head == file.head,
          "a cache file name that does not read back as what it holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int version = runtimeFeatureVersion(text);
    check(version >= 0 && version <= 9999, "a feature version of more than four digits");
    for (const CacheMechanism mechanism : {CacheMechanism::kDynamicArchive, CacheMechanism::kAheadOfTimeCache}) {
        checkName(text, mechanism);
        // Names the launcher makes, from the input's bytes, read back whole.
        const CacheFile made{read64(data, size), size > 8 ? read64(data + 8, size - 8) : 0,
                             static_cast<uint32_t>(size > 16 ? read64(data + 16, size - 16) : 0)};
        CacheFile read;
        check(parseCacheFileName(kStem, cacheFileName(kStem, made, mechanism), mechanism, read) &&
                  read.key == made.key && read.size == made.size && read.head == made.head,
              "a cache file name the launcher made that does not read back");
    }
    return 0;
}
