// %NAME% in configuration values: the environment's variables and the launcher's own.
#include "platform/platform.h"
#include "report/trace.h"
#include "settings/launch_settings.h"

namespace {

// A value no longer than a line of a large configuration file; a line of thousands of "%PATH%"
// would otherwise take gigabytes.
constexpr size_t kLongestExpansion = 1 << 20;

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The launcher's own names are ASCII, where the system's case rule is plain; a name of the
// environment is compared by the system itself.
bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(ignoreCase && lowered(a[i]) == lowered(b[i]))) return false;
    return true;
}

}  // namespace

std::string expandVariableText(std::string_view text, const std::vector<Variable>& own, bool ignoreCase,
                               EnvironmentLookup environment) {
    auto lookup = [&](std::string_view name, std::string& value) {
        for (const Variable& variable : own)
            if (sameName(name, variable.name, ignoreCase)) {
                value = variable.value;
                return true;
            }
        return environment(std::string(name).c_str(), value);
    };
    std::string expanded;
    size_t p = 0;
    while (p < text.size()) {
        const size_t open = text.find('%', p);
        const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        expanded.append(text, p, open - p);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::string value;
        // "=" cannot stand in a variable's name; Windows keeps its hidden per-drive folders under
        // names that start with it.
        const bool found = !name.empty() && name.find('=') == std::string_view::npos && lookup(name, value) &&
                           expanded.size() + value.size() + (text.size() - close) <= kLongestExpansion;
        if (found) {
            expanded += value;
            p = close + 1;
        } else {
            // Left as written; its closing "%" may open the next name ("%s%d%").
            expanded.append(text, open, close - open);
            p = close;
        }
    }
    expanded.append(text, p, std::string_view::npos);
    return expanded;
}

std::string expandVariables(std::string_view text, const LaunchSettings& settings, std::string_view what) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    // The launcher's own win over environment variables of the same names.
    const std::vector<Variable> own{{"EXEDIR", settings.executableDirectory}, {"STARTDIR", settings.startDirectory}};
    std::string expanded = expandVariableText(text, own, platform::kVariableNamesIgnoreCase, platform::getEnvironmentVariable);
    if (tracing() && expanded != text) {
        trace(std::string(what) + " before its variables: " + std::string(text));
        trace(std::string(what) + " after its variables: " + expanded);
    }
    return expanded;
}

std::string folderWithoutSeparator(std::string_view folder, char directorySeparator) {
    // A root keeps it: "C:" alone is the current folder of drive C, and "" no folder at all.
    const bool driveRoot = directorySeparator == '\\' && folder.size() >= 2 && folder[folder.size() - 2] == ':';
    if (folder.size() > 1 && folder.back() == directorySeparator && !driveRoot) folder.remove_suffix(1);
    return std::string(folder);
}
