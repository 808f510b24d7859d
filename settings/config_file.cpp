// Reads the configuration file beside the executable into LaunchSettings.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "settings/hints.h"
#include "settings/launch_settings.h"

namespace {


// How many bytes the file holds past the current position, as far as its length tells; 0 when the
// length cannot be learned (a pipe, or a file too long for ftell).
size_t bytesLeft(FILE* file) {
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    if (std::fseek(file, position, SEEK_SET) != 0) return 0;
    return end > position ? static_cast<size_t>(end - position) : 0;
}

// A memcmp of a known length with an equal-or-not result is compiled inline, where a string_view
// comparison calls memcmp for every key on every line.
bool startsWith(std::string_view line, std::string_view key) {
    return line.size() >= key.size() && std::memcmp(line.data(), key.data(), key.size()) == 0;
}

// Most lines of a large file are comments or other text; a look at their first character sets them
// aside without a call or a key comparison.
bool mayStartWithKey(std::string_view line) {
    if (line.empty()) return false;
    const char first = line[0];
    return first == kVmKey[0] || first == kClassPathKey[0] || first == kArgumentsKey[0] || first == kMainClassKey[0] ||
           first == kSingleInstanceKey[0] || first == kStartupCacheKey[0] ||
           first == kWorkingDirectoryKey[0] || first == kRestartExitCodeKey[0];
}

std::string lineLabel(size_t lineNumber) { return "line " + std::to_string(lineNumber) + ": "; }

void traceVmLine(size_t lineNumber, std::string_view value, const std::string& decoded, const std::string& directory) {
    std::string text = lineLabel(lineNumber) + "Vm=" + std::string(value);
    if (decoded.empty()) {
        text += " names no directory; the JVM directory is unset again";
    } else if (directory.empty()) {
        text += ": directory " + decoded + ", which cannot be made absolute; the JVM directory is unset again";
    } else {
        std::string path;
        platform::getEnvironmentVariable(platform::kSearchPathVariable, path);
        text += ": directory " + decoded + ", full path " + directory + ", put in front of " +
                platform::kSearchPathVariable + ", which now holds " +
                std::to_string(utf16Length(path)) + " characters";
    }
    trace(text);
    const std::string hint = vmValueHint(value, platform::kDirectorySeparator);
    if (!hint.empty()) traceHint(hint);
}

void setVmDirectory(LaunchSettings& settings, std::string_view value, size_t lineNumber) {
    // Expanded once decoded, so that a variable's own single backslashes stay as they are.
    const std::string decoded = expandVariables(decodeVmDirectory(value), settings, lineLabel(lineNumber) + "Vm= directory");
    const std::string directory = decoded.empty() ? decoded : platform::fullPath(decoded);
    // A line that names no directory is a placeholder: a later line may still name one, and when
    // none does the launch ends where a file without any "Vm=" line ends.
    if (directory.empty()) {
        settings.vmDirectory.reset();
    } else {
        settings.vmDirectory = directory;
        prependToPath(directory);
    }
    if (tracing()) traceVmLine(lineNumber, value, decoded, directory);
}

void traceConfigFile(const std::string& name, const std::string& bytes) {
    const bool marked = startsWith(bytes, kUtf8Mark);
    const std::string codePage = platform::ansiCodePage();
    const std::string reading = marked ? "as UTF-8 with its mark" : codePage == "UTF-8" ? "as UTF-8" : "in " + codePage;
    trace("config file " + platform::fullPath(name) + ": " + std::to_string(bytes.size()) +
          " bytes, read " + reading);
    const std::string hint = configEncodingHint(textBeforeEndMark(bytes), codePage);
    if (!hint.empty()) traceHint(hint);
}

// Ends the launch for a configuration file that cannot be `verb` ("opened", "read"); the trace names
// its full path and the system's reason: another process holds it, it is a folder, no right to read.
[[noreturn]] void cannotOpen(const std::string& name, const char* verb) {
    if (tracing()) {
        const std::string reason = platform::lastFileError();
        trace("config file " + platform::fullPath(name) + " cannot be " + verb + ": " + reason);
    }
    fatalError(message::kCannotOpenConfigFile, name.c_str());
}

}  // namespace

// A directory opens on POSIX and only fails on the first read.
std::string readConfigFile(const std::string& name) {
    FILE* file = platform::openFile(name, "rb");
    if (!file) cannotOpen(name, "opened");
    // The bytes go straight into the result, which a file longer than the first read is sized for
    // at once: a large file is then copied neither out of a chunk buffer nor as the result grows.
    // The first read is small, as every byte of the result is zero-filled before it is read into.
    std::string bytes(4096, '\0');
    size_t size = std::fread(&bytes[0], 1, bytes.size(), file);
    while (size == bytes.size()) {
        bytes.resize(std::max(2 * size, size + bytesLeft(file) + 1));
        size += std::fread(&bytes[size], 1, bytes.size() - size, file);
    }
    if (std::ferror(file)) cannotOpen(name, "read");
    std::fclose(file);
    bytes.resize(size);
    return bytes;
}

LaunchSettings readLaunchSettings() {
    LaunchSettings settings;
    settings.startDirectory = platform::currentDirectory();
    const std::string executable = platform::executablePath();
    const size_t split = executable.rfind(platform::kDirectorySeparator);
    const std::string folder = executableFolder(executable);
    settings.executablePath = executable;
    settings.executableDirectory = folderWithoutSeparator(folder, platform::kDirectorySeparator);
    settings.dryRun = platform::isEnvironmentVariableDefined("LAUNCHER_DRY_RUN");
    if (settings.dryRun) showFailuresWithoutWaiting();
    // A start again gets the search path without the Vm= directories that this start puts in front.
    std::string searchPath;
    if (platform::getEnvironmentVariable(platform::kSearchPathVariable, searchPath)) settings.searchPathAtStart = searchPath;
    if (!platform::changeDirectory(folder)) fatalError(message::kCannotChangeDirectory, folder.c_str());

    const std::string configName = deriveConfigFileName(executable.substr(split + 1));
    std::string bytes = readConfigFile(configName);
    if (tracing()) traceConfigFile(configName, bytes);
    const std::string fileText = configText(std::move(bytes));
    std::string_view text = textBeforeEndMark(fileText), line;
    ConfigReading reading;
    while (takeLine(text, line)) {
        ++reading.lineNumber;
        if (mayStartWithKey(line)) applyConfigLine(settings, line, reading);
        if (tracing()) {
            const std::string hint = nearMissKeyHint(line);
            if (!hint.empty()) traceHint(lineLabel(reading.lineNumber) + hint);
        }
    }
    return settings;
}

std::string configText(std::string fileBytes) {
    if (fileBytes.compare(0, kUtf8Mark.size(), kUtf8Mark) != 0) return platform::ansiToUtf8(std::move(fileBytes));
    fileBytes.erase(0, kUtf8Mark.size());
    return fileBytes;
}

std::string executableFolder(std::string_view executablePath) {
    const size_t split = executablePath.rfind(platform::kDirectorySeparator);
    return std::string(executablePath.substr(0, split == std::string_view::npos ? 0 : split + 1));
}

std::string deriveConfigFileName(std::string_view executableFileName) {
    const size_t exe = executableFileName.find(".exe");
    const bool endsInExe = exe != std::string_view::npos && exe + 4 == executableFileName.size();
    return std::string(endsInExe ? executableFileName.substr(0, exe) : executableFileName) + ".ini";
}

std::string_view textBeforeEndMark(std::string_view fileBytes) { return fileBytes.substr(0, fileBytes.find('\x1a')); }

bool takeLine(std::string_view& text, std::string_view& line) {
    if (text.empty()) return false;
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        line = text;
        text = std::string_view();
        return true;
    }
    line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    return true;
}

void applyConfigLine(LaunchSettings& settings, std::string_view line, ConfigReading& reading) {
    // A NUL ends a line's text; it cannot stand inside a key, so the key test can come first.
    auto valueAfter = [line](std::string_view key) {
        std::string_view value = line.substr(key.size());
        return value.substr(0, value.find('\0'));
    };
    if (startsWith(line, kVmKey)) {
        setVmDirectory(settings, valueAfter(kVmKey), reading.lineNumber);
    } else if (startsWith(line, kClassPathKey)) {
        // Most values hold no variable, and a file of thousands of lines copies none of them.
        const std::string_view written = valueAfter(kClassPathKey);
        const bool hasVariables = written.find('%') != std::string_view::npos;
        const std::string expanded =
            hasVariables ? expandVariables(written, settings, lineLabel(reading.lineNumber) + "Class-Path=") : std::string();
        const std::string_view value = hasVariables ? std::string_view(expanded) : written;
        settings.classPath += value;
        if (tracing())
            trace(lineLabel(reading.lineNumber) + "Class-Path=" + std::string(value) + "; the class path now holds " +
                  std::to_string(reading.classPathUnits += utf16Length(value)) + " characters");
    } else if (startsWith(line, kArgumentsKey)) {
        settings.vmArgumentText = valueAfter(kArgumentsKey);
        if (tracing()) trace(lineLabel(reading.lineNumber) + "Arguments=" + settings.vmArgumentText);
    } else if (startsWith(line, kMainClassKey)) {
        const std::string_view value = valueAfter(kMainClassKey);
        std::string name(value);
        for (char& c : name)
            if (c == '.') c = '/';
        settings.mainClass = name;
        if (tracing()) trace(lineLabel(reading.lineNumber) + "Main-Class=" + std::string(value));
    } else if (startsWith(line, kSingleInstanceKey)) {
        const std::string_view value = valueAfter(kSingleInstanceKey);
        // An empty value takes back a key given earlier in the file.
        if (value.empty())
            settings.singleInstance.reset();
        else
            settings.singleInstance = std::string(value);
        if (tracing()) trace(lineLabel(reading.lineNumber) + "Single-Instance=" + std::string(value));
    } else if (startsWith(line, kStartupCacheKey)) {
        const std::string_view value = valueAfter(kStartupCacheKey);
        settings.startupCache =
            startupCacheSetting(expandVariables(value, settings, lineLabel(reading.lineNumber) + "Startup-Cache="));
        if (tracing()) {
            trace(lineLabel(reading.lineNumber) + "Startup-Cache=" + std::string(value) + ": " +
                  (settings.startupCache.empty() ? std::string("no start-up cache") : settings.startupCache));
            const std::string hint = startupCacheValueHint(value);
            if (!hint.empty()) traceHint(hint);
        }
    } else if (startsWith(line, kRestartExitCodeKey)) {
        const std::string_view value = valueAfter(kRestartExitCodeKey);
        settings.restartExitCode = restartExitCodeSetting(value);
        if (tracing()) {
            trace(lineLabel(reading.lineNumber) + "Restart-Exit-Code=" + std::string(value) +
                  (settings.restartExitCode ? std::string() : ": no restart"));
            if (!value.empty() && !settings.restartExitCode)
                traceHint("Restart-Exit-Code=" + std::string(value) + " is no exit status: write a whole number from 1 to 255");
        }
    } else if (startsWith(line, kWorkingDirectoryKey)) {
        const std::string_view value = valueAfter(kWorkingDirectoryKey);
        if (tracing()) trace(lineLabel(reading.lineNumber) + "Working-Directory=" + std::string(value));
        settings.workingDirectory = expandVariables(value, settings, lineLabel(reading.lineNumber) + "Working-Directory=");
        // An empty value is the executable's folder, as without the key.
        if (settings.workingDirectory->empty()) settings.workingDirectory.reset();
    }
}

std::optional<int> restartExitCodeSetting(std::string_view value) {
    if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int status = 0;
    for (const char digit : value) status = status * 10 + (digit - '0');
    if (status < 1 || status > 255) return std::nullopt;
    return status;
}

std::string startupCacheSetting(std::string_view value) {
    // Spelled as a vendor may type them: any case, blanks around them ("off " is no folder "off ").
    std::string word(value.substr(std::min(value.size(), value.find_first_not_of(" \t"))));
    word.erase(word.find_last_not_of(" \t") + 1);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.empty() || word == "off") return std::string();
    if (word == "auto") return word;
    return platform::fullPath(std::string(value));
}

void prependToPath(const std::string& directory) {
    // Windows refuses a value of 32767 characters or more, while Wine keeps a mangled one and glibc
    // keeps every value it was given (a few thousand Vm= lines took minutes and gigabytes): the
    // launcher applies the bound itself, so every platform ends in "Can't set path".
    // The bound counts UTF-16 units, as Windows does; a UTF-8 text never has fewer bytes than units.
    constexpr size_t kLongestValue = 32766;
    std::string value = directory + platform::kSearchPathSeparator;
    std::string previous;
    if (platform::getEnvironmentVariable(platform::kSearchPathVariable, previous)) value += previous;
    const bool tooLong = value.size() > kLongestValue && utf16Length(value) > kLongestValue;
    if (tooLong || !platform::setEnvironmentVariable(platform::kSearchPathVariable, value))
        fatalError("%s%s", message::kCannotSetPath, value.c_str());
}
