// The option list the VM is created with.
#include <algorithm>

#include "platform/platform.h"
#include "settings/launch_settings.h"

std::vector<std::string> splitVmArguments(std::string_view text) {
    std::vector<std::string> tokens;
    size_t p = 0;
    for (;;) {
        while (p < text.size() && text[p] == ' ') ++p;
        if (p == text.size()) return tokens;
        const bool quoted = text[p] == '"';
        if (quoted) ++p;
        const size_t end = std::min(text.find(quoted ? '"' : ' ', p), text.size());
        // An empty quoted token ("" or a lone quote at the end) would reach the VM as an empty
        // option, which it rejects; it is dropped instead.
        if (end > p) tokens.emplace_back(text.substr(p, end - p));
        p = end == text.size() ? end : end + 1;
    }
}

VmOptions buildVmOptions(const LaunchSettings& settings) {
    VmOptions options;
    // The VM reads its options in the ANSI code page on Windows: a folder that code page cannot
    // spell reaches the application by its short name, which still leads there.
    options.push_back("-Duser.start.dir=" + platform::spellableInVmOptions(settings.startDirectory));
    for (std::string& token : splitVmArguments(settings.vmArgumentText)) options.push_back(std::move(token));
    if (!settings.classPath.empty()) options.push_back("-Djava.class.path=" + settings.classPath);
    return options;
}
