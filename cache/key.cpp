// The key of what a cache is made from: the stamps of the files the VM reads classes from, and the
// options that decide what it archives.
#include "cache/internal.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"

namespace startup_cache {

namespace {

// Folders a start lists at most for the key: those of the class path's jars and below. A jar in the
// home folder would otherwise have the whole of it listed.
constexpr size_t kMostFoldersListed = 64;

uint64_t hashStamp(const std::string& path, uint64_t hash) {
    hash = fnv1a(path, hash);
    platform::FileStamp stamp;
    if (!platform::fileStamp(path, stamp)) return fnv1a(std::string_view("\0missing", 8), hash);
    hash = fnv1a(decimal(stamp.size), fnv1a(std::string_view("\0", 1), hash));
    return fnv1a(decimal(static_cast<uint64_t>(stamp.modified)), fnv1a(std::string_view("\0", 1), hash));
}

bool isJar(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".jar") == 0; }

// The jars directly in `folder`, in the order of their names.
std::vector<std::string> jarsIn(const std::string& folder) {
    std::vector<std::string> names, folders, jars;
    platform::filesAndFoldersIn(folder, names, folders);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (isJar(name)) jars.push_back(inFolder(folder, name));
    return jars;
}

// Hashes the jars in `folder` and in its folders `depth` levels down, by name, within the bound on the
// folders a start lists.
uint64_t hashJarsUnder(const std::string& folder, int depth, size_t& listed, uint64_t hash) {
    if (listed >= kMostFoldersListed) return hash;
    ++listed;
    std::vector<std::string> names, folders;
    platform::filesAndFoldersIn(folder, names, folders);
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : names)
        if (isJar(name)) hash = hashStamp(inFolder(folder, name), hash);
    if (depth > 0)
        for (const std::string& name : folders) hash = hashJarsUnder(inFolder(folder, name), depth - 1, listed, hash);
    return hash;
}

std::vector<std::string> optionsOfVariable(const char* variable) {
    std::string text;
    return platform::getEnvironmentVariable(variable, text) ? splitVmArguments(text) : std::vector<std::string>();
}

// The class path the VM takes: the last -Djava.class.path= it reads, in its order: JAVA_TOOL_OPTIONS,
// the launcher's options (the one of Class-Path=, -cp or -jar last), _JAVA_OPTIONS.
std::string vmClassPath(const LaunchSettings& settings) {
    std::string path;
    const auto take = [&path](const std::vector<std::string>& options) {
        for (const std::string& option : options)
            if (startsWith(option, "-Djava.class.path=")) path = option.substr(18);
    };
    take(optionsOfVariable("JAVA_TOOL_OPTIONS"));
    take(settings.vmArguments);
    if (!settings.classPath.empty()) path = settings.classPath;
    take(optionsOfVariable("_JAVA_OPTIONS"));
    return path;
}

std::string folderOf(const std::string& path) {
    const size_t split = path.rfind(platform::kDirectorySeparator);
    return split == std::string::npos ? std::string(".") : path.substr(0, split);
}

// Each entry of a search-path list as a full path.
std::vector<std::string> listEntries(std::string_view list) {
    std::vector<std::string> entries;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(platform::kSearchPathSeparator, start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) entries.push_back(platform::fullPath(std::string(list.substr(start, end - start))));
        start = end + 1;
    }
    return entries;
}

}  // namespace

// The VM options of `settings` behind those of the two variables that the VM reads besides the
// launcher's.
std::vector<std::string> vmArgumentsWithEnvironment(const LaunchSettings& settings) {
    std::vector<std::string> options;
    for (const char* variable : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"})
        for (std::string& token : optionsOfVariable(variable)) options.push_back(std::move(token));
    options.insert(options.end(), settings.vmArguments.begin(), settings.vmArguments.end());
    return options;
}

// The class path's entries, and those that -Xbootclasspath/a adds: where the VM reads the classes it
// archives from files by their paths.
std::vector<std::string> archivedPathEntries(const LaunchSettings& settings) {
    std::vector<std::string> entries = listEntries(vmClassPath(settings));
    for (const std::string& argument : vmArgumentsWithEnvironment(settings))
        if (startsWith(argument, "-Xbootclasspath/a:"))
            for (std::string& entry : listEntries(std::string_view(argument).substr(18))) entries.push_back(std::move(entry));
    return entries;
}

// The entries of every --module-path=, the variables' too.
std::vector<std::string> modulePathEntries(const LaunchSettings& settings) {
    std::vector<std::string> entries;
    for (const std::string& argument : vmArgumentsWithEnvironment(settings))
        if (startsWith(argument, "--module-path="))
            for (std::string& entry : listEntries(std::string_view(argument).substr(14))) entries.push_back(std::move(entry));
    return entries;
}

}  // namespace startup_cache

using namespace startup_cache;

uint64_t startupCacheKey(const LaunchSettings& settings, CacheMechanism mechanism) {
    // "recorded": a cache made from a start's record is not one that earlier launchers made at exit.
    uint64_t hash = fnv1a(std::string("recorded ") + extensionOf(mechanism));
    for (const char* kind : {"client", "server"})
        hash = hashStamp(inFolder(inFolder(*settings.vmDirectory, kind), platform::kVmLibraryName), hash);
    // A jar's manifest may name further jars by paths relative to its folder ("Class-Path:
    // lib/dep.jar"), which only a reading of the jar would tell: every jar in that folder and in the
    // two levels of folders below it stands in for them.
    std::vector<std::string> folders;
    size_t listed = 0;
    for (const std::string& entry : archivedPathEntries(settings)) {
        hash = hashStamp(entry, hash);
        const std::string folder = folderOf(entry);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        hash = hashJarsUnder(folder, 2, listed, hash);
    }
    for (const std::string& entry : modulePathEntries(settings)) {
        hash = hashStamp(entry, hash);
        if (platform::isDirectory(entry))
            for (const std::string& jar : jarsIn(entry)) hash = hashStamp(jar, hash);
    }
    // An option of the user's environment decides as much as the vendor's: a VM whose module options
    // differ from the archive's says so on standard output at every start.
    hash = fnv1a(keyedOptionText(vmArgumentsWithEnvironment(settings)), hash);
    hash = fnv1a(settings.mainModule.value_or(std::string()) + '\0', hash);
    return hash;
}

std::string keyedOptionText(const std::vector<std::string>& tokens) {
    std::string text;
    for (const std::string& token : tokens) {
        text += startsWith(token, "-D") ? token.substr(0, token.find('=')) : token;
        text += '\0';
    }
    return text;
}

uint64_t fnv1a(std::string_view bytes, uint64_t hash) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}
