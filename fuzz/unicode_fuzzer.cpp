// Reads arbitrary bytes as UTF-8, and the same bytes as UTF-16 units, and checks that conversion
// loses nothing but what cannot be converted, which becomes U+FFFD; and that a message cut to any
// length keeps whole characters only, and cuts bytes that are no UTF-8 no further back than a
// character could reach.
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "platform/unicode.h"

namespace {

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Whatever the bytes: the cut is never past the limit; in front of it, it moves back over continuation
// bytes only, three at most, to the byte that starts them; with no such byte in reach it stays at the
// limit.
size_t checkCut(const std::string& bytes, size_t limit) {
    const size_t cut = utf8CutLength(bytes, limit);
    if (limit >= bytes.size()) {
        check(cut == bytes.size(), "text within the limit was cut");
        return cut;
    }
    check(cut <= limit && limit - cut <= 3, "the cut is past the limit, or too far in front of it");
    for (size_t i = cut + 1; i <= limit; ++i) check(isContinuation(bytes[i]), "the cut moved back past a character");
    if (cut < limit) check(!isContinuation(bytes[cut]), "the cut is inside a character");
    if (cut == limit && isContinuation(bytes[limit]))
        for (size_t i = limit >= 3 ? limit - 3 : 0; i < limit; ++i)
            check(isContinuation(bytes[i]), "the cut stayed inside a character whose start was in reach");
    return cut;
}

}  // namespace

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

    // Cut the raw bytes, and the valid UTF-8 written back, at the limit the first byte picks.
    if (size == 0) return 0;
    checkCut(bytes, data[0] % (bytes.size() + 1));
    if (back.empty()) return 0;
    const size_t limit = data[0] % (back.size() + 1);
    const size_t cut = checkCut(back, limit);
    check(utf16ToUtf8(utf8ToUtf16(back.substr(0, cut))) == back.substr(0, cut), "the cut splits a character");
    return 0;
}
