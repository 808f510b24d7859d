// Reads arbitrary bytes as UTF-8, and the same bytes as UTF-16 units, and checks that conversion
// loses nothing but what cannot be converted, which becomes U+FFFD; and that a message cut to any
// length keeps whole characters only.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "platform/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string units = utf8ToUtf16(bytes);
    check(units.size() == utf16Length(bytes), "utf16Length differs from the conversion");
    check(units.size() <= bytes.size(), "more UTF-16 units than UTF-8 bytes");
    const std::string back = utf16ToUtf8(units);
    check(utf8ToUtf16(back) == units, "the UTF-8 written back reads as other units");
    check(back == bytes || units.find(u'\uFFFD') != std::u16string::npos, "valid UTF-8 did not round-trip");

    std::u16string wide;
    for (size_t i = 0; i + 1 < size; i += 2) wide += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const std::u16string again = utf8ToUtf16(utf16ToUtf8(wide));
    check(again.size() == wide.size(), "UTF-16 came back with another length");
    for (size_t i = 0; i < wide.size(); ++i)
        check(again[i] == wide[i] || (again[i] == u'\uFFFD' && wide[i] >= 0xD800 && wide[i] <= 0xDFFF),
              "a UTF-16 unit changed that was no unpaired surrogate");

    // Cut valid UTF-8 at every limit the first byte picks: never longer than the limit, never more
    // than three bytes shorter, and what is kept converts back unchanged.
    if (back.empty()) return 0;
    const size_t limit = data[0] % (back.size() + 1);
    const size_t cut = utf8CutLength(back, limit);
    check(cut <= limit && limit - cut <= 3, "the cut is past the limit, or too far in front of it");
    check(utf16ToUtf8(utf8ToUtf16(back.substr(0, cut))) == back.substr(0, cut), "the cut splits a character");
    return 0;
}
