#include "settings/app_check.h"

#include <algorithm>
#include <optional>

#include "settings/hints.h"
#include "settings/launch_settings.h"

namespace {

constexpr std::string_view kSplashOption = "-splash:";
constexpr std::string_view kExeDir = "%EXEDIR%";

struct KeyLine {
    size_t number = 0;
    std::string text;
    std::string value;
};

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A path as the folder holds it, '/' between names; empty for one that is not the folder's to hold:
// absolute, or named through a variable other than %EXEDIR%.
std::string inFolder(std::string path, const AppSystem& system) {
    if (startsWith(path, kExeDir)) {
        path.erase(0, kExeDir.size());
        while (!path.empty() && (path[0] == '/' || path[0] == system.directorySeparator)) path.erase(0, 1);
        if (path.empty()) return std::string();
    }
    if (path.empty() || path.find('%') != std::string::npos) return std::string();
    if (system.directorySeparator == '\\') {
        const bool drive = path.size() >= 2 && path[1] == ':';
        if (drive || path[0] == '\\' || path[0] == '/') return std::string();
        for (char& c : path)
            if (c == '\\') c = '/';
    } else if (path[0] == '/') {
        return std::string();
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void need(std::vector<NeededPath>& needs, NeededPath::Kind kind, const KeyLine& line, const std::string& written,
          const AppSystem& system) {
    const std::string path = inFolder(written, system);
    if (!path.empty()) needs.push_back({kind, line.number, line.text, path});
}

// Where each line's text starts in a list joined from several lines.
using LineStarts = std::vector<std::pair<size_t, const KeyLine*>>;

// Each entry of a list of paths, named by the line it starts on; a wildcard entry needs its folder.
void needList(std::vector<NeededPath>& needs, std::string_view list, const LineStarts& lines, const AppSystem& system) {
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(system.listSeparator, start);
        if (end == std::string_view::npos) end = list.size();
        std::string entry(list.substr(start, end - start));
        const KeyLine* line = lines.front().second;
        for (const auto& [offset, starting] : lines)
            if (offset <= start) line = starting;
        if (isClassPathWildcard(entry, system.directorySeparator)) {
            entry.pop_back();
            need(needs, NeededPath::kFolder, *line, entry.empty() ? std::string(".") : entry, system);
        } else {
            need(needs, NeededPath::kPath, *line, entry, system);
        }
        start = end + 1;
    }
}

void needList(std::vector<NeededPath>& needs, std::string_view list, const KeyLine& line, const AppSystem& system) {
    needList(needs, list, LineStarts{{0, &line}}, system);
}

void fault(std::vector<NeededPath>& needs, const KeyLine& line, const std::string& reason) {
    needs.push_back({NeededPath::kFault, line.number, line.text, reason});
}

// The Arguments= options with each argument file's options in its place, by the launcher's own
// reading; a file that is not the folder's to hold stands for no options.
std::vector<std::string> withArgumentFiles(std::vector<NeededPath>& needs, const KeyLine& line, const AppSystem& system,
                                           AppFileReader readFile) {
    struct Folder {
        const AppSystem& system;
        AppFileReader readFile;
    } folder{system, readFile};
    const ArgumentFileReader reader{[](void* context, const std::string& name, uint64_t limit, std::string& bytes, std::string& failure) {
                                        const Folder& in = *static_cast<const Folder*>(context);
                                        const std::string path = inFolder(name, in.system);
                                        return path.empty() || in.readFile(path, limit, bytes, failure);
                                    },
                                    &folder};
    const ExpandedArguments expanded = expandArgumentFiles(splitVmArguments(line.value), reader);
    if (!expanded.unreadable.empty())
        fault(needs, line, "the argument file " + expanded.unreadable + " " + expanded.failure + " (\"Cannot read argument file\")");
    if (!expanded.tooLong.empty())
        fault(needs, line, "the argument file " + expanded.tooLong + " takes the argument files past 16 MiB or 100000 options");
    return expanded.tokens;
}

// Needs what the options name; true when a class-path option or -jar replaces `classPath`. `mainNamed`
// tells whether -jar or -m names the main class, or whether the launch ends before that matters, at an
// argument file it cannot read.
bool needArguments(std::vector<NeededPath>& needs, const KeyLine& line, const AppSystem& system, AppFileReader readFile,
                   std::string& classPath, bool& mainNamed) {
    const size_t before = needs.size();
    const std::vector<std::string> tokens = withArgumentFiles(needs, line, system, readFile);
    const JavaOptions options = translateJavaOptions(tokens);
    const bool stopped = needs.size() > before;
    if (!options.lacksValue.empty()) fault(needs, line, "the option " + options.lacksValue + " ends Arguments= without its value");
    if (!options.javaOnly.empty())
        fault(needs, line, "the option " + options.javaOnly + " is one the java command acts on itself, not the VM");
    mainNamed = options.jar || options.module || stopped;
    if (options.classPath) classPath = *options.classPath;
    if (options.jar) {
        classPath.clear();
        need(needs, NeededPath::kMainJar, line, *options.jar, system);
    }
    std::optional<std::string> splash;
    for (const std::string& option : options.vmArguments) {
        for (const std::string_view listOption : {"--module-path=", "--upgrade-module-path="})
            if (startsWith(option, listOption)) needList(needs, std::string_view(option).substr(listOption.size()), line, system);
        if (startsWith(option, "--patch-module=")) {
            const size_t equals = option.find('=', std::string_view("--patch-module=").size());
            if (equals != std::string::npos) needList(needs, std::string_view(option).substr(equals + 1), line, system);
        }
        if (startsWith(option, kSplashOption)) splash = option.substr(kSplashOption.size());
    }
    if (splash) need(needs, NeededPath::kFile, line, *splash, system);
    return options.classPath || options.jar;
}

}  // namespace

std::vector<NeededPath> neededPaths(std::string_view iniText, const AppSystem& system, AppFileReader readFile) {
    std::string_view text = textBeforeEndMark(iniText), lineText;
    if (startsWith(text, kUtf8Mark)) text.remove_prefix(kUtf8Mark.size());
    std::optional<KeyLine> vm, arguments, mainClass;
    std::vector<KeyLine> classPathLines;
    std::vector<NeededPath> warnings;
    size_t number = 0;
    while (takeLine(text, lineText)) {
        ++number;
        const std::string_view line = lineText.substr(0, lineText.find('\0'));
        auto keyLine = [&](std::string_view key) { return KeyLine{number, std::string(line), std::string(line.substr(key.size()))}; };
        if (startsWith(line, kVmKey)) vm = keyLine(kVmKey);
        if (startsWith(line, kClassPathKey)) classPathLines.push_back(keyLine(kClassPathKey));
        if (startsWith(line, kArgumentsKey)) arguments = keyLine(kArgumentsKey);
        if (startsWith(line, kMainClassKey)) mainClass = keyLine(kMainClassKey);
        const std::string hint = nearMissKeyHint(line);
        if (!hint.empty()) warnings.push_back({NeededPath::kWarning, number, std::string(line), hint});
    }
    std::vector<NeededPath> needs = std::move(warnings);
    std::string vmDirectory;
    if (vm) {
        vmDirectory = decodeVmDirectory(vm->value);
        // The launcher makes the directory a full path, which on Linux turns "\" into "/" too.
        if (system.directorySeparator == '/') std::replace(vmDirectory.begin(), vmDirectory.end(), '\\', '/');
        need(needs, NeededPath::kVmDirectory, *vm, vmDirectory, system);
    }
    if (vmDirectory.empty())
        fault(needs, vm ? *vm : KeyLine{}, std::string(vm ? "the line names no JVM directory" : "no Vm= line names the JVM directory") +
                                               ", which must end in a doubled backslash (\"No JVM directory specified\")");
    std::string classPath;
    LineStarts classPathStarts;
    for (const KeyLine& line : classPathLines) {
        classPathStarts.emplace_back(classPath.size(), &line);
        classPath += line.value;
    }
    bool mainNamed = false;
    if (arguments && needArguments(needs, *arguments, system, readFile, classPath, mainNamed)) classPathStarts = {{0, &*arguments}};
    if (!classPathStarts.empty()) needList(needs, classPath, classPathStarts, system);
    if (!mainNamed && (!mainClass || mainClass->value.empty()))
        fault(needs, mainClass ? *mainClass : KeyLine{},
              std::string(mainClass ? "the line names no main class" : "no Main-Class= line, -jar or -m names the main class") +
                  " (\"No class name specified\")");
    return needs;
}
