#include "settings/hints.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include "settings/launch_settings.h"

namespace {

// The text a value means where its backslashes are not doubled throughout: a doubled one stands for
// one backslash, as it does where they are, and a lone one for itself.
std::string withBackslashesSingle(std::string_view value) {
    std::string single;
    for (size_t i = 0; i < value.size(); ++i) {
        single += value[i];
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    }
    return single;
}

std::string withBackslashesDoubled(std::string_view folder) {
    std::string doubled;
    for (const char c : folder) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return doubled;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Without the separators that end it, but for a root ("/", "C:\\").
void trimSeparators(std::string& folder) {
    while (folder.size() > 1 && isSeparator(folder.back()) && folder[folder.size() - 2] != ':') folder.pop_back();
}

// Where the folder's last name starts behind its separator ('/', or `directorySeparator`); npos for none.
size_t lastSplit(const std::string& folder, char directorySeparator) {
    return folder.find_last_of(std::string{'/', directorySeparator});
}

std::string lastName(const std::string& folder, char directorySeparator) {
    const size_t split = lastSplit(folder, directorySeparator);
    return split == std::string::npos ? folder : folder.substr(split + 1);
}

bool namesJavaCommand(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "java" || name == "java.exe" || name == "javaw" || name == "javaw.exe";
}

// The JVM directory that a folder written for the java command means: the java command's own name
// taken off, and on Linux, where the VM library lies under lib/server, bin made lib (on Windows it
// lies under bin\\server). Whether anything was changed besides the separators at the end goes into
// `moved`.
std::string intendedVmDirectory(std::string folder, char directorySeparator, bool& moved) {
    moved = false;
    trimSeparators(folder);
    for (size_t split; namesJavaCommand(lastName(folder, directorySeparator)) &&
                       (split = lastSplit(folder, directorySeparator)) != std::string::npos;) {
        folder.erase(split + (split == 0 || folder[split - 1] == ':'));
        trimSeparators(folder);
        moved = true;
    }
    if (directorySeparator == '/' && lastName(folder, directorySeparator) == "bin") {
        folder.replace(folder.size() - 3, 3, "lib");
        moved = true;
    }
    return folder;
}

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool endsInJar(std::string_view text) {
    if (text.size() < 4) return false;
    std::string_view end = text.substr(text.size() - 4);
    return end[0] == '.' && std::tolower(static_cast<unsigned char>(end[1])) == 'j' &&
           std::tolower(static_cast<unsigned char>(end[2])) == 'a' &&
           std::tolower(static_cast<unsigned char>(end[3])) == 'r';
}

}  // namespace

std::string vmValueHint(std::string_view value, char directorySeparator) {
    if (value.empty()) return std::string();
    const size_t last = value.rfind('\\');
    const bool decodes = last != std::string_view::npos && last > 0 && value[last - 1] == '\\';
    bool moved = false;
    const std::string folder = intendedVmDirectory(decodes ? decodeVmDirectory(value) : withBackslashesSingle(value),
                                                   directorySeparator, moved);
    if (decodes && !moved) return std::string();
    std::string problem;
    if (!decodes)
        problem = last == std::string_view::npos
                      ? " names no directory: the directory is the text in front of a doubled backslash"
                      : " ends its directory with a single backslash, which cuts the directory short: write every backslash twice";
    if (moved)
        problem += std::string(decodes ? " names" : "; and it names") +
                   " the java command or its folder, where the JVM directory is the runtime's folder that holds server " +
                   "(lib on Linux, bin on Windows)";
    return "Vm=" + std::string(value) + problem + ", as in Vm=" + withBackslashesDoubled(folder) + "\\\\";
}

std::vector<std::string> joinedClassPathHints(std::string_view classPath, char separator) {
    std::vector<std::string> hints;
    size_t start = 0;
    for (size_t i = 1; i < classPath.size(); ++i) {
        if (classPath[i - 1] == separator) start = i;
        if (classPath[i] == separator || !endsInJar(classPath.substr(start, i - start))) continue;
        size_t end = classPath.find(separator, i);
        if (end == std::string_view::npos) end = classPath.size();
        // One hint for each entry, however many pieces run together in it.
        i = end;
        hints.push_back("the class path entry " + std::string(classPath.substr(start, end - start)) +
                        " runs a piece ending in .jar straight into the next: Class-Path= lines are joined with nothing between them, so end each piece with " +
                        std::string(1, separator));
    }
    return hints;
}

bool looksLikeUtf8(std::string_view bytes) {
    bool beyondAscii = false;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        beyondAscii = true;
        const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
        // Overlong forms, surrogates and values past U+10FFFF are no valid UTF-8.
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
            (c == 0xF4 && second > 0x8F))
            return false;
        i += length;
    }
    return beyondAscii;
}

std::string configEncodingHint(std::string_view fileBytes, std::string_view codePage) {
    if (startsWith(fileBytes, "\xFF\xFE") || startsWith(fileBytes, "\xFE\xFF"))
        return "the file is UTF-16 (\"Unicode\" in Notepad), which the launcher does not read: save it in the ANSI "
               "code page (\"ANSI\") or as UTF-8 with its mark (\"UTF-8 with BOM\")";
    // Windows names the UTF-8 ANSI code page by its number.
    const bool utf8CodePage = codePage == "UTF-8" || codePage == "code page 65001";
    if (startsWith(fileBytes, kUtf8Mark) || utf8CodePage || !looksLikeUtf8(fileBytes)) return std::string();
    return "the file's text outside ASCII is UTF-8, but without the UTF-8 mark it is read in " + std::string(codePage) +
           ": save it as UTF-8 with its mark (\"UTF-8 with BOM\")";
}

namespace {

// Whether `a` becomes `b` by one letter more, less or other.
bool oneLetterOff(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    if (b.size() - a.size() > 1) return false;
    size_t start = 0;
    while (start < a.size() && a[start] == b[start]) ++start;
    if (a.size() == b.size()) return start < a.size() && a.substr(start + 1) == b.substr(start + 1);
    return a.substr(start) == b.substr(start + 1);
}

std::string_view withoutBlanksAround(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool sameCaseAside(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

std::string nearMissKeyHint(std::string_view line) {
    constexpr std::string_view kKeys[] = {kVmKey, kClassPathKey, kArgumentsKey, kMainClassKey, kSingleInstanceKey,
                                          kStartupCacheKey, kWorkingDirectoryKey, kRestartExitCodeKey};
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::string();
    const std::string_view written = line.substr(0, equals + 1);
    const std::string_view name = withoutBlanksAround(line.substr(0, equals));
    // Blanks behind "=" are the value's: "Vm= jre" is the key, and its value starts with a blank.
    const bool blanks = name.size() != equals;
    // A name that starts with no letter (";Vm=", "#Arguments=") is a line put out of use on purpose,
    // as .ini files comment lines out, not a key misspelled.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return std::string();
    for (const std::string_view key : kKeys) {
        const std::string_view keyName = key.substr(0, key.size() - 1);
        if (written == key) return std::string();
        if ((blanks && name == keyName) || sameCaseAside(name, keyName) || (name.size() > 1 && oneLetterOff(name, keyName)))
            return std::string(written) + " is not the key " + std::string(key) + ", so the launcher ignores the line";
    }
    return std::string();
}

std::string startupCacheValueHint(std::string_view value) {
    std::string word(withoutBlanksAround(value));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* const no[] = {"false", "no", "0", "none", "disabled", "disable"};
    const char* const yes[] = {"true", "yes", "1", "on", "enabled", "enable", "default"};
    const auto among = [&word](const auto& words) { return std::find(std::begin(words), std::end(words), word) != std::end(words); };
    const char* meant = among(no) ? "off, for no cache" : among(yes) ? "auto, for the user's own cache folder" : nullptr;
    if (!meant) return std::string();
    return "Startup-Cache=" + std::string(value) + " names a folder of that name beside the executable; write " + meant;
}
