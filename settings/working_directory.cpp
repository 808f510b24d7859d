// "Working-Directory=": the folder the VM runs in, while the configuration's own relative paths are
// still found beside the executable.
#include <algorithm>

#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "settings/launch_settings.h"

namespace {

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The options whose value is a list of paths, as the VM takes them; "--patch-module=" names its module
// first.
constexpr std::string_view kPathListOptions[] = {"-Djava.class.path=", "--module-path=", "--upgrade-module-path="};
constexpr std::string_view kPatchModuleOption = "--patch-module=";
constexpr std::string_view kSplashOption = "-splash:";

// The absolute form of a path written relative to the executable's folder, the working directory
// until the folder changes; by its short name where that keeps it whole in the VM's option encoding
// and free of the separator of path lists, which the VM would split it at.
std::string absolutePath(const std::string& path) {
    const std::string full = platform::fullPath(path);
    return full.empty() ? path : platform::spellableInPathList(full);
}

std::string anchoredPath(const std::string& path) {
    const std::string anchored = absolutePath(path);
    if (tracing() && anchored != path) trace("made absolute against the executable's folder: " + path + " as " + anchored);
    return anchored;
}

// An entry of a path list made absolute. Where no short name is free of the list's separator (Linux
// keeps none), the VM splits the entry there; the hint names the folder that holds it.
std::string anchoredListEntry(const std::string& path) {
    const std::string anchored = anchoredPath(path);
    if (tracing() && anchored.find(platform::kSearchPathSeparator) != std::string::npos)
        traceHint("the path " + anchored + " holds '" + std::string(1, platform::kSearchPathSeparator) +
                  "', which separates the entries of a path list, so the VM takes it as two; the folder " +
                  platform::fullPath(".") + " holds it: move the application to a folder without it, or leave "
                  "Working-Directory= out, so that the entries stay relative");
    return anchored;
}

std::string anchorList(std::string_view list) {
    return anchorPathList(list, platform::kSearchPathSeparator, platform::isFullPath, anchoredListEntry);
}

void anchorOption(std::string& option) {
    for (std::string_view prefix : kPathListOptions)
        if (startsWith(option, prefix)) {
            option = std::string(prefix) + anchorList(std::string_view(option).substr(prefix.size()));
            return;
        }
    if (startsWith(option, kPatchModuleOption)) {
        const size_t equals = option.find('=', kPatchModuleOption.size());
        if (equals != std::string::npos) option = option.substr(0, equals + 1) + anchorList(std::string_view(option).substr(equals + 1));
    } else if (startsWith(option, kSplashOption) && option.size() > kSplashOption.size()) {
        const std::string image = option.substr(kSplashOption.size());
        if (!platform::isFullPath(image)) option = std::string(kSplashOption) + anchoredPath(image);
    }
}

}  // namespace

std::string anchorPathList(std::string_view list, char listSeparator, bool (*isFull)(const std::string&),
                           std::string (*makeFull)(const std::string&)) {
    std::string anchored;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(list.find(listSeparator, start), list.size());
        const std::string entry(list.substr(start, end - start));
        anchored += entry.empty() || isFull(entry) ? entry : makeFull(entry);
        if (end == list.size()) return anchored;
        anchored += listSeparator;
        start = end + 1;
    }
}

void enterWorkingDirectory(LaunchSettings& settings, VmOptions& vmOptions) {
    if (!settings.workingDirectory) return;
    for (std::string& option : vmOptions) anchorOption(option);
    // What the launcher itself looks at in the class path once the folder has changed (the trace's
    // hints, the start-up cache's key) must be the files the VM's option names; traced above.
    settings.classPath = anchorPathList(settings.classPath, platform::kSearchPathSeparator, platform::isFullPath, absolutePath);
    // Read by the launcher itself once the VM runs, for its manifest.
    if (settings.mainJar && !platform::isFullPath(*settings.mainJar)) settings.mainJar = anchoredPath(*settings.mainJar);
    const std::string folder = platform::fullPath(*settings.workingDirectory);
    if (folder.empty() || !platform::changeDirectory(folder)) {
        if (tracing()) trace("working directory " + *settings.workingDirectory + " cannot be entered: " + platform::lastFileError());
        fatalError(message::kCannotChangeDirectory, (folder.empty() ? *settings.workingDirectory : folder).c_str());
    }
    if (tracing()) trace("working directory: " + folder);
}
