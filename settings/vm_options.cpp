// The option list the VM is created with.
#include <algorithm>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/trace.h"
#include "settings/hints.h"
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

namespace {

constexpr std::string_view kJavaCommandProperty = "-Dsun.java.command";
// The property by which the JDK's packager names the running executable: applications read it to
// start themselves again, to find their own folder, to register for autostart.
constexpr std::string_view kAppPathProperty = "-Djpackage.app-path";

bool setsProperty(std::string_view token, std::string_view property) {
    return token.substr(0, property.size()) == property && (token.size() == property.size() || token[property.size()] == '=');
}

bool setsJavaCommand(std::string_view token) { return setsProperty(token, kJavaCommandProperty); }
bool setsAppPath(std::string_view token) { return setsProperty(token, kAppPathProperty); }

// What jps, jcmd and the VM's crash log name the application by: the main class as written, dotted,
// then the program arguments behind one blank each. The arguments are kept for NewStringUTF, whose
// modified UTF-8 splits a character past U+FFFF in two; the option is plain UTF-8 like every other.
std::string javaCommandOption(const LaunchSettings& settings, const ProgramArguments& programArguments) {
    std::string option = std::string(kJavaCommandProperty) + "=";
    if (settings.mainJar || settings.mainModule) {
        // As java names them: the jar, or the module and class, as written.
        option += settings.mainJar ? *settings.mainJar : *settings.mainModule;
    } else {
        option += settings.mainClass.value_or(std::string());
        std::replace(option.begin() + static_cast<std::ptrdiff_t>(kJavaCommandProperty.size()), option.end(), '/', '.');
    }
    for (const std::string& argument : programArguments) option += " " + utf16ToUtf8(decodeModifiedUtf8(argument));
    return option;
}

}  // namespace

VmOptions buildVmOptions(const LaunchSettings& settings, const ProgramArguments& programArguments) {
    VmOptions options;
    // The VM reads its options in the ANSI code page on Windows: a folder that code page cannot
    // spell reaches the application by its short name, which still leads there.
    options.push_back("-Duser.start.dir=" + platform::spellableInVmOptions(settings.startDirectory));
    options.insert(options.end(), settings.vmArguments.begin(), settings.vmArguments.end());
    if (!settings.classPath.empty()) options.push_back("-Djava.class.path=" + settings.classPath);
    // The vendor's own value stands: HotSpot keeps the last of two, which would be the launcher's.
    if (std::none_of(options.begin(), options.end(), setsJavaCommand))
        options.push_back(javaCommandOption(settings, programArguments));
    // Last, so that the options before it keep their places; a vendor's own value stands alone, as
    // HotSpot would keep the later of two.
    if (!settings.executablePath.empty() && std::none_of(settings.vmArguments.begin(), settings.vmArguments.end(), setsAppPath))
        options.push_back(std::string(kAppPathProperty) + "=" + platform::spellableInVmOptions(settings.executablePath));
    return options;
}

namespace {

// Option text as the VM will read it, back in UTF-8: on Windows it passes through the ANSI code page,
// where each character the code page lacks becomes "?".
std::string asTheVmReadsIt(const std::string& text) { return platform::ansiToUtf8(platform::toVmOptionEncoding(text)); }

// Entries are looked for from the working directory, the executable's folder, as the VM looks.
void traceMissingClassPathEntries(std::string_view classPath) {
    constexpr int kMostNamed = 10;
    int missing = 0;
    size_t start = 0;
    while (start <= classPath.size()) {
        size_t end = classPath.find(platform::kSearchPathSeparator, start);
        if (end == std::string_view::npos) end = classPath.size();
        const std::string entry(classPath.substr(start, end - start));
        start = end + 1;
        if (entry.empty() || platform::pathExists(entry)) continue;
        if (++missing <= kMostNamed) traceHint("the class path entry " + entry + " does not exist");
    }
    if (missing > kMostNamed) traceHint(std::to_string(missing - kMostNamed) + " more class path entries do not exist");
}

}  // namespace

void traceVmInput(const LaunchSettings& settings, const VmOptions& vmOptions) {
    if (!tracing()) return;
    for (size_t i = 0; i < vmOptions.size(); ++i) {
        trace("VM option " + std::to_string(i + 1) + ": " + asTheVmReadsIt(vmOptions[i]));
        const std::string lost = platform::charactersLostInVmOptions(vmOptions[i]);
        if (!lost.empty())
            traceHint("VM option " + std::to_string(i + 1) + " is written " + vmOptions[i] + ", but " +
                      platform::ansiCodePage() + ", in which the VM reads its options, has no " + lost +
                      ": the VM gets \"?\" for each");
    }
    for (const std::string& hint : joinedClassPathHints(settings.classPath, platform::kSearchPathSeparator))
        traceHint(hint);
    traceMissingClassPathEntries(asTheVmReadsIt(settings.classPath));
    if (settings.mainJar && !settings.mainClass)
        trace("main class: the Main-Class of the manifest of " + *settings.mainJar);
    else if (settings.mainModule && !settings.mainClass)
        trace("main class: the one the descriptor of module " + *settings.mainModule + " names");
    else
        trace("main class: " + settings.mainClass.value_or(std::string()));
}
