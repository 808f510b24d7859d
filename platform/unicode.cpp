/*
 * Text is converted one code point at a time, with no state kept between calls. UTF-8 input goes
 * through one decoder, which reports both the code point and how far to advance; the conversion to
 * UTF-16 and the unit count share it, so they agree on malformed input too. The way back joins
 * surrogate pairs before encoding. Cutting text decodes nothing and looks only at the top two bits
 * of bytes near the limit.
 */
#include "platform/unicode.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at `bytes[i]` and the number of bytes it takes; U+FFFD and 1 for a byte
// that starts no valid sequence.
char32_t decodeAt(std::string_view bytes, size_t i, size_t& length) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned c = s[i];
    length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 1) return c;
    char32_t cp = length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    // The bounds check comes before the loop, so a sequence cut off by the end of the text is
    // rejected without reading past it. Length 0 marks a byte that can't lead a sequence.
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
        valid = (s[i + k] & 0xC0) == 0x80;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes. C0 AF decodes to
    // 0x2F, below 0x80, and is refused as overlong.
    static const char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && cp >= kMinimum[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) return cp;
    // Callers advance by this length, so leaving it at 0 would loop for ever, and a larger one
    // would swallow valid bytes after the bad one.
    length = 1;
    return kReplacement;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0, length; i < utf8.size(); i += length) {
        const char32_t cp = decodeAt(utf8, i, length);
        if (cp >= 0x10000) {
            // U+1D11E less 0x10000 is 0xD11E: its upper bits, 0x34, give D834 and its low ten,
            // 0x11E, give DD1E.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        const bool high = cp >= 0xD800 && cp <= 0xDBFF;
        // The low unit is consumed only when it completes a pair; after a lone high unit the next
        // one is examined afresh and may start a pair itself.
        if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = kReplacement;
        appendUtf8(out, cp);
    }
    return out;
}

size_t utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t i = 0, length; i < utf8.size(); i += length) units += decodeAt(utf8, i, length) >= 0x10000 ? 2 : 1;
    return units;
}

size_t utf8CutLength(std::string_view utf8, size_t limit) {
    // Past this return the limit is below the size, so reading the byte at the limit stays in
    // bounds.
    if (utf8.size() <= limit) return utf8.size();
    // A character is four bytes at most: the first byte left out is a continuation byte of one that
    // started up to three bytes before it.
    size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    // Still on a continuation byte after three steps back, the text is no valid UTF-8 there, and
    // the cut stays at the limit.
    return (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80 ? limit : cut;
}
