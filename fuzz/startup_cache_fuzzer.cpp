// Reads arbitrary cache folder names, job variables and runtime "release" files, both of which anyone who can write
// the folder or the runtime may have put there, and checks that the readers never fail: a name is
// taken for the launcher's own only when it is one it writes, spelled as it writes it, a name the launcher made
// reads back as what it was made from, and the feature version stays within its four digits.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "cache/startup_cache.h"

namespace {

constexpr std::string_view kStem = "app";

uint64_t read64(const uint8_t* data, size_t size) {
    uint64_t value = 0;
    std::memcpy(&value, data, size < 8 ? size : 8);
    return value;
}

void checkName(std::string_view name) {
    const CacheName read = readCacheFileName(kStem, name);
    if (read.kind == CacheName::kOther) return;
    // A name the launcher takes for its own is one it writes, spelled exactly so: it removes such files.
    const std::string again = read.kind == CacheName::kFinished ? cacheFileName(kStem, read.file, read.mechanism)
                                                                : cacheWorkFileName(kStem, read.kind, read.key, read.process);
    check(again == name, "a name taken for the launcher's own that it does not write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int version = runtimeFeatureVersion(text);
    check(version >= 0 && version <= 9999, "a feature version of more than four digits");
    checkName(text);
    // The variable that makes a start a process of the cache's is outside input too.
    const StartupCacheJob job = readStartupCacheJob(text);
    check(job.kind == StartupCacheJob::kNone || startupCacheJobText(job) == text,
          "a job taken from a text the launcher does not write");
    // A cache file's hash is the same in whatever pieces its bytes are read.
    ContentHash whole, pieces;
    addToHash(whole, text);
    const size_t pieceLength = size > 0 ? 1 + data[0] % 40 : 1;
    for (size_t at = 0; at < size; at += pieceLength) addToHash(pieces, text.substr(at, pieceLength));
    check(hashValue(whole) == hashValue(pieces), "a hash that depends on the pieces the bytes came in");
    for (const CacheMechanism mechanism : {CacheMechanism::kStaticArchive, CacheMechanism::kAheadOfTimeCache}) {
        // Names the launcher makes, from the input's bytes, read back whole.
        const CacheFile made{read64(data, size), size > 8 ? read64(data + 8, size - 8) : 0,
                             static_cast<uint32_t>(size > 16 ? read64(data + 16, size - 16) : 0)};
        const CacheName read = readCacheFileName(kStem, cacheFileName(kStem, made, mechanism));
        check(read.kind == CacheName::kFinished && read.mechanism == mechanism && read.file.key == made.key &&
                  read.file.size == made.size && read.file.hash == made.hash,
              "a cache file name the launcher made that does not read back");
        const auto process = static_cast<unsigned long>(made.size & 0xffffffffu);
        for (const CacheName::Kind kind :
             {CacheName::kTemporary, CacheName::kVmTemporary, CacheName::kMark, CacheName::kRecord, CacheName::kLock,
              CacheName::kCount}) {
            const CacheName work = readCacheFileName(kStem, cacheWorkFileName(kStem, kind, made.key, process));
            check(work.kind == kind && work.key == made.key && work.process == process,
                  "a work file name the launcher made that does not read back");
        }
    }
    return 0;
}
