// The java command's "-splash:" option, which the launcher takes for itself.
#include <algorithm>

#include "settings/launch_settings.h"

namespace {

constexpr std::string_view kSplashPrefix = "-splash:";
constexpr std::string_view kHeadlessPrefix = "-Djava.awt.headless=";

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

std::optional<std::string> takeSplashImage(VmOptions& vmOptions) {
    std::optional<std::string> image;
    for (const std::string& option : vmOptions)
        if (startsWith(option, kSplashPrefix)) image = option.substr(kSplashPrefix.size());
    // The VM refuses the option as unrecognized, so no copy of it may stay behind.
    if (image)
        vmOptions.erase(std::remove_if(vmOptions.begin(), vmOptions.end(),
                                       [](const std::string& option) { return startsWith(option, kSplashPrefix); }),
                        vmOptions.end());
    return image;
}

bool makesAwtHeadless(const VmOptions& vmOptions) {
    // As AWT reads the property: the last value counts, and only "true" means headless.
    bool headless = false;
    for (const std::string& option : vmOptions)
        if (startsWith(option, kHeadlessPrefix)) headless = option.substr(kHeadlessPrefix.size()) == "true";
    return headless;
}
