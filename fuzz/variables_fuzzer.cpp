// Variable expansion: any text against a small table of names whose values name the table again, which
// one pass leaves as they are (a second pass would never end). Invariants: a lookup that knows no
// name gives the text back; text without "%" comes back as it is; the result keeps the bytes of the
// text outside the expanded names, in order; it stays within its bound.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "settings/launch_settings.h"

namespace {

// Each value names the table itself, which one pass must leave as it is.
const std::vector<Variable> kTable{{"A", "%A%"}, {"B", "b%B%b"}, {"EMPTY", ""}};
const std::vector<Variable> kEmptied{{"A", ""}, {"B", ""}, {"EMPTY", ""}};

bool nothing(const char*, std::string&) { return false; }

// Whether `part` is `whole` with some characters left out.
bool isSubsequence(std::string_view part, std::string_view whole) {
    size_t at = 0;
    for (char c : part) {
        while (at < whole.size() && whole[at] != c) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(expandVariableText(text, {}, false, nothing) == text, "a lookup that knows no name changes the text");
    const std::string expanded = expandVariableText(text, kTable, false, nothing);
    if (text.find('%') == std::string_view::npos) check(expanded == text, "text without % changed");
    check(expanded.size() <= (1u << 20) || expanded == text, "the expansion passed its bound");
    // Without the values, what remains is the text less the names that were expanded.
    check(isSubsequence(expandVariableText(text, kEmptied, false, nothing), text),
          "bytes of the text outside its names were changed or reordered");
    return 0;
}
