#include "settings/hints.h"

#include <cctype>

#include "settings/launch_settings.h"

namespace {

// Every lone backslash doubled, and a doubled one ending the value when it has none.
std::string withBackslashesDoubled(std::string_view value) {
    std::string fixed;
    for (size_t i = 0; i < value.size(); ++i) {
        fixed += value[i];
        if (value[i] != '\\') continue;
        if (i + 1 < value.size() && value[i + 1] == '\\') {
            fixed += value[++i];
        } else {
            fixed += '\\';
        }
    }
    if (fixed.size() < 2 || fixed.compare(fixed.size() - 2, 2, "\\\\") != 0) fixed += "\\\\";
    return fixed;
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

std::string vmValueHint(std::string_view value) {
    if (value.empty()) return std::string();
    const size_t last = value.rfind('\\');
    if (last == std::string_view::npos)
        return "Vm=" + std::string(value) + " names no directory: the directory is the text in front of a doubled backslash, as in Vm=" +
               withBackslashesDoubled(value);
    if (last > 0 && value[last - 1] == '\\') return std::string();
    return "Vm=" + std::string(value) +
           " ends its directory with a single backslash, which cuts the directory short: write every backslash twice, as in Vm=" +
           withBackslashesDoubled(value);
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
