// What the runtime can make a cache with, and the options with which the VM cannot make one.
#include "cache/internal.h"

#include <algorithm>
#include <iterator>

#include "platform/platform.h"

namespace startup_cache {

namespace {

const char* const kClassDataOptions[] = {
    "-Xshare:", "-XX:SharedArchiveFile=", "-XX:ArchiveClassesAtExit=", "-XX:+AutoCreateSharedArchive",
    "-XX:-AutoCreateSharedArchive", "-XX:SharedClassListFile=", "-XX:DumpLoadedClassList=", "-XX:+UseSharedSpaces",
    "-XX:-UseSharedSpaces", "-XX:AOTCache=", "-XX:AOTCacheOutput=", "-XX:AOTMode=", "-XX:AOTConfiguration=",
    "-XX:+RecordDynamicDumpInfo",
};

// What the VM refuses while it writes either archive (JDK 17 and 25 alike), as options and as the
// properties they stand for: it ends at start with "Cannot use the following option when dumping the
// shared archive".
// An agent too ("Must enable AllowArchivingWithJavaAgent", "CDS dumping does not support native JVMTI
// agent"): JDK 25 writes its cache with -Xshare:dump as well.
const char* const kRefusedWhileArchiving[] = {
    "--limit-modules", "--upgrade-module-path", "--patch-module",
    "-Djdk.module.limitmods=", "-Djdk.module.upgrade.path=", "-Djdk.module.patch.",
    "-agentlib:", "-agentpath:", "-javaagent:",
};

// What JDK 13 to 24 refuse besides while they record or write an archive: a layout of objects that
// their class data sharing does not take.
const char* const kRefusedWhileArchivingStatically[] = {"-XX:-UseCompressedClassPointers", "-XX:ObjectAlignmentInBytes="};

// What JDK 25 cannot make its cache with: with a class loader of the application's own as the system
// one, the VM that assembles the cache from the record fails, at every start.
const char* const kRefusedWhileMakingAheadOfTimeCache[] = {"-Djava.system.class.loader="};

// The VM's flags that only write output, to files of the application's or to streams, or run a
// command on an event (both JDKs, -XX:+PrintFlagsFinal): the VM that writes the cache would overwrite
// the application's logs and recordings with its own.
const char* const kOutputFlags[] = {
    "ErrorFile", "HeapDumpPath", "HeapDumpOnOutOfMemoryError", "HeapDumpBeforeFullGC", "HeapDumpAfterFullGC",
    "StartFlightRecording", "FlightRecorderOptions", "FlightRecorder", "LogCompilation", "LogFile", "LogVMOutput",
    "PerfDataSaveToFile", "PerfDataSaveFile", "OnError", "OnOutOfMemoryError", "PrintCompilation", "PrintFlagsFinal",
    "PrintCommandLineFlags", "PrintVMOptions", "PrintNMTStatistics", "PrintClassHistogram", "PrintConcurrentLocks",
};

// The mechanism of the runtime above the JVM directory, traced.
CacheMechanism runtimeMechanism(const std::string& vmDirectory) {
    const std::string release = platform::fullPath(inFolder(inFolder(vmDirectory, ".."), "release"));
    std::string text, failure;
    if (!platform::readRegularFile(release, 1 << 16, text, failure)) {
        traceCache({"the runtime's ", release, " ", failure, "; no cache"});
        return CacheMechanism::kNone;
    }
    const int version = runtimeFeatureVersion(text);
    const CacheMechanism mechanism = cacheMechanismFor(version);
    traceCache({release, " names feature version ", decimal(static_cast<uint64_t>(version)), ": ",
                mechanism == CacheMechanism::kAheadOfTimeCache ? "a class data archive, its classes linked ahead of time"
                : mechanism == CacheMechanism::kStaticArchive ? "a class data archive"
                                                               : "no cache before JDK 13"});
    return mechanism;
}

}  // namespace

// The mechanism the VM can make a cache with for `settings`, kNone (traced) when it cannot: the
// vendor's or the user's own option decides already, the runtime is too old, or the VM would refuse
// to archive with an option or a folder given.
CacheMechanism usableMechanism(const LaunchSettings& settings) {
    const std::vector<std::string> options = vmArgumentsWithEnvironment(settings);
    const std::string own = classDataOption(options);
    if (!own.empty()) {
        traceCache({"the option ", own, " decides about class data already; the launcher adds none"});
        return CacheMechanism::kNone;
    }
    const CacheMechanism mechanism = runtimeMechanism(*settings.vmDirectory);
    if (mechanism == CacheMechanism::kNone) return mechanism;
    const std::string refused = optionRefusedWhileArchiving(options, mechanism);
    if (!refused.empty()) {
        traceCache({"the VM cannot make a cache with ", refused, "; no cache"});
        return CacheMechanism::kNone;
    }
    std::vector<std::string> folders = archivedPathEntries(settings);
    for (const std::string& entry : modulePathEntries(settings)) {
        // A folder of jars is one the VM takes; one with folders in it (a module unpacked) is not.
        std::vector<std::string> names, inside;
        if (platform::filesAndFoldersIn(entry, names, inside) && !inside.empty()) folders.push_back(entry);
    }
    for (const std::string& entry : folders)
        if (platform::isDirectory(entry)) {
            traceCache({"the folder ", entry, " on the class or module path holds classes, which the VM archives from jars only; no cache"});
            return CacheMechanism::kNone;
        }
    return mechanism;
}

}  // namespace startup_cache

using namespace startup_cache;

int runtimeFeatureVersion(std::string_view releaseText) {
    constexpr std::string_view kKey = "JAVA_VERSION=\"";
    size_t at = 0;
    while ((at = releaseText.find(kKey, at)) != std::string_view::npos && at > 0 && releaseText[at - 1] != '\n') ++at;
    if (at == std::string_view::npos) return 0;
    std::string_view version = releaseText.substr(at + kKey.size());
    if (version.substr(0, 2) == "1.") version.remove_prefix(2);
    int feature = 0;
    for (size_t i = 0; i < version.size() && i < 4 && version[i] >= '0' && version[i] <= '9'; ++i)
        feature = feature * 10 + (version[i] - '0');
    return feature;
}

CacheMechanism cacheMechanismFor(int featureVersion) {
    if (featureVersion >= 25) return CacheMechanism::kAheadOfTimeCache;
    return featureVersion >= 13 ? CacheMechanism::kStaticArchive : CacheMechanism::kNone;
}

std::string classDataOption(const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens)
        for (const char* option : kClassDataOptions)
            if (token.compare(0, std::string_view(option).size(), option) == 0) return token;
    return std::string();
}

bool writesOnlyOutput(const std::string& token) {
    if (token == "-Xlog" || startsWith(token, "-Xlog:") || startsWith(token, "-Xloggc:") || token == "-verbose" ||
        startsWith(token, "-verbose:"))
        return true;
    if (!startsWith(token, "-XX:")) return false;
    std::string_view flag = std::string_view(token).substr(4);
    if (!flag.empty() && (flag[0] == '+' || flag[0] == '-')) flag.remove_prefix(1);
    flag = flag.substr(0, flag.find('='));
    return std::any_of(std::begin(kOutputFlags), std::end(kOutputFlags), [flag](const char* name) { return flag == name; });
}

std::string optionRefusedWhileArchiving(const std::vector<std::string>& tokens, CacheMechanism mechanism) {
    for (const std::string& token : tokens) {
        for (const char* option : kRefusedWhileArchiving)
            if (startsWith(token, option)) return token;
        if (mechanism == CacheMechanism::kStaticArchive)
            for (const char* option : kRefusedWhileArchivingStatically)
                if (startsWith(token, option)) return token;
        if (mechanism == CacheMechanism::kAheadOfTimeCache)
            for (const char* option : kRefusedWhileMakingAheadOfTimeCache)
                if (startsWith(token, option)) return token;
    }
    return std::string();
}
