// The names of the cache's files and of a job, and their exact reader.
#include "cache/internal.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "report/trace.h"
#include "platform/platform.h"

namespace startup_cache {

namespace {

// Reads all of `text` as a number in `base` (10, or 16 in lower case); false on anything else. A
// number past 64 bits wraps, and so never reads back as the name it came from.
bool readNumber(std::string_view text, int base, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

}  // namespace

const char* extensionOf(CacheMechanism mechanism) { return mechanism == CacheMechanism::kAheadOfTimeCache ? ".aot" : ".jsa"; }

std::string hex(uint64_t value, int digits) {
    char text[17];
    std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
    return text;
}

std::string decimal(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// One trace line from pieces: composed in one loop here rather than by a chain of string additions
// at every call, which keeps the executable small.
void traceCache(std::initializer_list<std::string_view> pieces) {
    if (!tracing()) return;
    std::string line = "startup cache: ";
    for (std::string_view piece : pieces) line += piece;
    trace(line);
}

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder + platform::kDirectorySeparator + name;
}

}  // namespace startup_cache

using namespace startup_cache;

std::string cacheFileName(std::string_view stem, const CacheFile& file, CacheMechanism mechanism) {
    return std::string(stem) + "-" + hex(file.key, 16) + "-" + decimal(file.size) + "-" + hex(file.hash, 8) +
           extensionOf(mechanism);
}

CacheName readCacheFileName(std::string_view stem, std::string_view name) {
    CacheName read;
    if (name.size() < stem.size() + 19 || name.substr(0, stem.size()) != stem || name[stem.size()] != '-' ||
        name[stem.size() + 17] != '-' || !readNumber(name.substr(stem.size() + 1, 16), 16, read.key))
        return CacheName();
    const std::string_view rest = name.substr(stem.size() + 18);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return CacheName();
    const std::string_view suffix = rest.substr(dot);
    const std::pair<std::string_view, CacheName::Kind> work[] = {
        {".tmp", CacheName::kTemporary}, {".tmp.config", CacheName::kVmTemporary}, {".starting", CacheName::kMark},
        {".record", CacheName::kRecord}, {".lock", CacheName::kLock},
        {".count", CacheName::kCount}};
    uint64_t number = 0;
    for (const auto& [ending, kind] : work)
        if (suffix == ending && readNumber(rest.substr(0, dot), 10, number) && number <= 0xffffffffu) {
            read.kind = kind;
            read.process = static_cast<unsigned long>(number);
        }
    const size_t dash = rest.find('-');
    uint64_t hash = 0;
    for (const CacheMechanism mechanism : {CacheMechanism::kStaticArchive, CacheMechanism::kAheadOfTimeCache})
        if (read.kind == CacheName::kOther && suffix == extensionOf(mechanism) && dash != std::string_view::npos &&
            dash < dot && readNumber(rest.substr(0, dash), 10, read.file.size) &&
            readNumber(rest.substr(dash + 1, dot - dash - 1), 16, hash) && hash <= 0xffffffffu) {
            read.kind = CacheName::kFinished;
            read.mechanism = mechanism;
            read.file.key = read.key;
            read.file.hash = static_cast<uint32_t>(hash);
        }
    // Only the exact spelling the launcher writes is its own: no leading zero, no upper case.
    const bool exact = read.kind == CacheName::kFinished ? cacheFileName(stem, read.file, read.mechanism) == name
                       : read.kind != CacheName::kOther  ? cacheWorkFileName(stem, read.kind, read.key, read.process) == name
                                                         : false;
    return exact ? read : CacheName();
}

std::string cacheWorkFileName(std::string_view stem, CacheName::Kind kind, uint64_t key, unsigned long process) {
    const char* ending = kind == CacheName::kVmTemporary ? ".tmp.config"
                         : kind == CacheName::kMark      ? ".starting"
                         : kind == CacheName::kRecord    ? ".record"
                         : kind == CacheName::kLock      ? ".lock"
                         : kind == CacheName::kCount     ? ".count"
                                                         : ".tmp";
    return std::string(stem) + "-" + hex(key, 16) + "-" + decimal(process) + ending;
}

std::string startupCacheJobText(const StartupCacheJob& job) {
    return std::string(job.kind == StartupCacheJob::kMake ? "make-" : "dump-") + hex(job.key, 16) + "-" + decimal(job.process);
}

StartupCacheJob readStartupCacheJob(std::string_view text) {
    StartupCacheJob job;
    uint64_t process = 0;
    if (text.size() < 23 || text[4] != '-' || text[21] != '-' || !readNumber(text.substr(5, 16), 16, job.key) ||
        !readNumber(text.substr(22), 10, process) || process > 0xffffffffu)
        return StartupCacheJob();
    job.process = static_cast<unsigned long>(process);
    job.kind = text.substr(0, 4) == "make" ? StartupCacheJob::kMake
               : text.substr(0, 4) == "dump" ? StartupCacheJob::kDump
                                             : StartupCacheJob::kNone;
    return job.kind != StartupCacheJob::kNone && startupCacheJobText(job) == text ? job : StartupCacheJob();
}
