// Feeds arbitrary configuration file bytes through the line reader and the key handling, and checks
// that the lines account for every byte and that the settings hold only what the lines gave.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/platform.h"
#include "settings/launch_settings.h"

namespace {

// The bytes that separate `line` from the next one: LF, CR LF, or none after the last line.
size_t separatorLength(std::string_view text, std::string_view line) {
    const size_t end = static_cast<size_t>(line.data() - text.data()) + line.size();
    if (end == text.size()) return 0;
    if (text[end] == '\n') return 1;
    check(text.substr(end, 2) == "\r\n", "a line ends at something other than LF or CR LF");
    return 2;
}

std::string_view valueOf(std::string_view line, size_t keyLength) {
    std::string_view value = line.substr(keyLength);
    return value.substr(0, value.find('\0'));
}

// A Vm= line is checked here rather than applied: applying it sets PATH, and glibc keeps every value
// setenv was given, so millions of inputs would exhaust memory. Its directory must come out absolute
// and plain; a line whose text names no directory ends the process, which the unit tests show.
void checkVmLine(std::string_view line) {
    const std::string decoded = decodeVmDirectory(valueOf(line, 3));
    if (decoded.empty()) return;
    const std::string directory = platform::fullPath(decoded);
    check(!directory.empty() && directory.front() == '/', "the JVM directory is not absolute");
    check(directory.find('\\') == std::string::npos, "the JVM directory keeps a backslash");
    check(directory.find("//") == std::string::npos, "the JVM directory has an empty component");
    for (std::string_view dots : {"/./", "/../"}) {
        check((directory + "/").find(dots) == std::string::npos, "the JVM directory keeps a . or .. component");
    }
}

void checkSettings(const LaunchSettings& settings, const std::string& classPath, const std::string* arguments,
                   const std::string* mainClass) {
    check(settings.classPath == classPath, "the class path is not the pieces joined");
    check(settings.vmArgumentText == (arguments ? *arguments : std::string()), "Arguments= is not the last one");
    check(!settings.vmDirectory, "a JVM directory came from a line that was not applied");
    check(settings.mainClass.has_value() == (mainClass != nullptr), "a main class came from nowhere");
    if (!mainClass) return;
    std::string slashed = *mainClass;
    for (char& c : slashed)
        if (c == '.') c = '/';
    check(*settings.mainClass == slashed, "the main class is not the last one in slash form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string_view text = textBeforeEndMark(bytes);
    check(text.data() == bytes.data(), "the text does not start at the file's start");
    check(text.find('\x1a') == std::string_view::npos, "0x1A survives in the text");
    check(text.size() == bytes.size() || bytes[text.size()] == '\x1a', "the text ends before the first 0x1A");

    const std::string_view all = text;
    LaunchSettings settings;
    ConfigReading reading;
    std::string classPath, arguments, mainClass;
    bool sawArguments = false, sawMainClass = false;
    size_t accounted = 0;
    std::string_view line;
    while (takeLine(text, line)) {
        check(line.find('\n') == std::string_view::npos, "a line holds a line feed");
        check(line.data() == all.data() + accounted, "a line does not start where the last one ended");
        accounted += line.size() + separatorLength(all, line);
        check(text.empty() || text.data() == all.data() + accounted, "the rest does not start after the separator");
        if (line.substr(0, 3) == "Vm=") {
            checkVmLine(line);
            continue;
        }
        applyConfigLine(settings, line, reading);
        // Each piece as the environment's variables make it.
        if (line.substr(0, 11) == "Class-Path=") classPath += expandVariables(valueOf(line, 11), settings, "Class-Path=");
        if (line.substr(0, 10) == "Arguments=") arguments = valueOf(line, 10), sawArguments = true;
        if (line.substr(0, 11) == "Main-Class=") mainClass = valueOf(line, 11), sawMainClass = true;
    }
    check(accounted == all.size(), "the lines and separators do not account for the text");
    checkSettings(settings, classPath, sawArguments ? &arguments : nullptr, sawMainClass ? &mainClass : nullptr);
    return 0;
}
