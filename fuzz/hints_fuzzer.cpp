// Judges arbitrary Vm= and Class-Path= values and checks that the hints never fail,
// that each hint, when there is one, names the value it was given and no text from elsewhere, and
// that a file is taken for UTF-8 exactly when its bytes are UTF-8.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "platform/unicode.h"
#include "settings/hints.h"
#include "settings/launch_settings.h"

namespace {

bool startsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The value a Vm= hint suggests draws no hint of its own, and decodes to a directory.
void checkVmValueHint(const std::string& value, char directorySeparator) {
    const std::string hint = vmValueHint(value, directorySeparator);
    if (hint.empty()) return;
    const std::string named = "Vm=" + value + " ";
    check(startsWith(hint, named), "a Vm= hint that does not name its value");
    // The value itself may hold the words that lead to the suggestion; they are looked for behind it.
    const std::string_view suggestion = "as in Vm=";
    const size_t at = hint.find(suggestion, named.size());
    check(at != std::string::npos, "a Vm= hint without a suggestion");
    const std::string suggested = hint.substr(at + suggestion.size());
    check(vmValueHint(suggested, directorySeparator).empty(), "a suggested Vm= value that draws a hint itself");
    check(!decodeVmDirectory(suggested).empty() || value.find_first_not_of('\\') == std::string::npos,
          "a suggested Vm= value that names no directory");
}

// Each hint is the fixed words around one whole entry of the class path, in the class path's order.
void checkClassPathHints(const std::string& classPath, char separator) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t end; (end = classPath.find(separator, start)) != std::string::npos; start = end + 1)
        entries.push_back(classPath.substr(start, end - start));
    entries.push_back(classPath.substr(start));
    const std::string opening = "the class path entry ";
    const std::string rest = " runs a piece ending in .jar straight into the next: Class-Path= lines are joined with "
                             "nothing between them, so end each piece with " + std::string(1, separator);
    size_t next = 0;
    for (const std::string& hint : joinedClassPathHints(classPath, separator)) {
        while (next < entries.size() && hint != opening + entries[next] + rest) ++next;
        check(next < entries.size(), "a class path hint that names no entry of the class path, or one out of order");
        check(entries[next].size() > 4, "a class path hint for an entry that is a bare .jar");
        ++next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the class path's separator, so that a seed reads as the separator and a value.
    if (size == 0) return 0;
    const char separator = static_cast<char>(data[0]);
    const std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (const char directorySeparator : {'/', '\\'}) checkVmValueHint(value, directorySeparator);
    checkClassPathHints(value, separator);
    // Valid UTF-8, and only that, comes back unchanged through UTF-16.
    const bool beyondAscii =
        std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    check(looksLikeUtf8(value) == (beyondAscii && utf16ToUtf8(utf8ToUtf16(value)) == value),
          "UTF-8 taken for another encoding, or the other way round");
    // The value as a whole file: a UTF-16 mark always gets its hint, whatever the code page; the UTF-8
    // hint only from a code page that is not UTF-8, names that code page.
    const bool utf16 = value.rfind("\xFF\xFE", 0) == 0 || value.rfind("\xFE\xFF", 0) == 0;
    for (const char* codePage : {"code page 1252", "code page 65001", "UTF-8"}) {
        const std::string hint = configEncodingHint(value, codePage);
        check(utf16 == (hint.rfind("the file is UTF-16", 0) == 0), "a UTF-16 file without its hint, or the other way round");
        const bool utf8Hint = hint.rfind("the file's text outside ASCII is UTF-8", 0) == 0;
        const bool utf8CodePage = std::string_view(codePage) != "code page 1252";
        check(!utf8Hint || (!utf8CodePage && hint.find(codePage) != std::string::npos),
              "a UTF-8 hint for a UTF-8 code page, or naming another code page");
        check(hint.empty() || utf16 || utf8Hint, "a hint of another kind");
    }
    return 0;
}
