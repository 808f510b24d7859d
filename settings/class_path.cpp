// Class-path wildcards, which the java command expands and the VM does not: "lib/*" stands for the
// jar files directly in lib.
#include <algorithm>

#include "platform/platform.h"
#include "report/trace.h"
#include "settings/launch_settings.h"

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// As the java command tells a jar by its name: ".jar" or ".JAR", no other case.
bool isJarName(std::string_view name) { return endsWith(name, ".jar") || endsWith(name, ".JAR"); }

}  // namespace

bool isClassPathWildcard(std::string_view entry, char directorySeparator) {
    if (entry == "*") return true;
    if (entry.size() < 2 || entry.back() != '*') return false;
    const char before = entry[entry.size() - 2];
    return before == '/' || before == directorySeparator;
}

ExpandedClassPath expandClassPathWildcards(std::string_view classPath, char listSeparator, char directorySeparator,
                                           FolderListing filesIn) {
    ExpandedClassPath expanded;
    bool first = true;
    auto add = [&](std::string_view entry) {
        if (!first) expanded.classPath += listSeparator;
        expanded.classPath += entry;
        first = false;
    };
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(classPath.find(listSeparator, start), classPath.size());
        const std::string_view entry = classPath.substr(start, end - start);
        if (!isClassPathWildcard(entry, directorySeparator)) {
            add(entry);
        } else {
            ClassPathWildcard wildcard{std::string(entry), {}, false};
            // The folder as written, with the separator that ends it, so that each jar is named from it.
            const std::string folder(entry.substr(0, entry.size() - 1));
            std::vector<std::string> names;
            wildcard.folderRead = filesIn(folder.empty() ? "." : folder, names);
            // Directory order differs between file systems and copies of one folder; a sorted list
            // gives every launch of an installation the same class path.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                if (isJarName(name)) wildcard.jars.push_back(folder + name);
            for (const std::string& jar : wildcard.jars) add(jar);
            expanded.wildcards.push_back(std::move(wildcard));
        }
        if (end == classPath.size()) return expanded;
        start = end + 1;
    }
}

void expandClassPath(LaunchSettings& settings) {
    if (settings.classPath.find('*') == std::string::npos) return;
    ExpandedClassPath expanded = expandClassPathWildcards(settings.classPath, platform::kSearchPathSeparator,
                                                          platform::kDirectorySeparator, platform::filesIn);
    settings.classPath = std::move(expanded.classPath);
    if (!tracing()) return;
    for (const ClassPathWildcard& wildcard : expanded.wildcards) {
        if (wildcard.jars.empty()) {
            traceHint("the class path wildcard " + wildcard.entry + " stands for no jar: " +
                      (wildcard.folderRead ? "its folder holds none" : "its folder cannot be read"));
            continue;
        }
        std::string jars;
        for (const std::string& jar : wildcard.jars) jars += (jars.empty() ? "" : ", ") + jar;
        trace("class path wildcard " + wildcard.entry + ": " + std::to_string(wildcard.jars.size()) + " jars, " + jars);
    }
}
