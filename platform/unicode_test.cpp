/*
 * Tables of byte strings and their expected UTF-16 pin down the conversions at the edges of each
 * encoded length, for malformed input and for lone surrogates. Wherever UTF-8 is decoded, the unit
 * count is checked against the converted text, since callers may size by one and fill by the
 * other. Text is written as byte escapes, so the expectations don't depend on the encoding of the
 * source.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, ValidTextRoundTrips) {
    // The NUL case passes its length explicitly, because a string built from the bare literal
    // would stop at the NUL.
    const struct { const char* name; std::string utf8; std::u16string utf16; } cases[] = {
        {"empty", "", u""},
        {"ASCII with a NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"Polish", "\xC5\x81ukasz", u"\u0141ukasz"},
        {"CJK", "\xE8\xA1\xA8\xE7\xA4\xBA", u"\u8868\u793A"},
        {"outside the BMP", "\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"each length's first and last", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         u"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},
    };
    for (const auto& c : cases) {
        // A failed EXPECT doesn't end the loop, so the case's name is attached to tell which row
        // failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.utf16, utf8ToUtf16(c.utf8));
        EXPECT_EQ(c.utf8, utf16ToUtf8(c.utf16));
        EXPECT_EQ(c.utf16.size(), utf16Length(c.utf8));
    }
}

TEST(Unicode, EachByteThatStartsNoSequenceBecomesOneReplacement) {
    // Decoding resumes one byte after a failure, so the replacements count bytes, not sequences.
    // In E2 82 z, E2 asks for three bytes and fails at z, 82 then fails by itself, and z survives.
    const struct { const char* name; std::string utf8; std::u16string utf16; } cases[] = {
        {"a stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"a lead byte at the end", "a\xC3", u"a\uFFFD"},
        {"a cut three-byte sequence", "\xE2\x82z", u"\uFFFD\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"bytes no UTF-8 uses", "\xFE\xFF", u"\uFFFD\uFFFD"},
        {"code page 1252 e acute", "caf\xE9", u"caf\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this direction is compared: a replacement encodes as EF BF BD, so the malformed
        // bytes can't be recovered.
        EXPECT_EQ(c.utf16, utf8ToUtf16(c.utf8));
        EXPECT_EQ(c.utf16.size(), utf16Length(c.utf8));
    }
}

TEST(Unicode, UnpairedSurrogatesBecomeReplacements) {
    const struct { const char* name; std::u16string utf16; std::string utf8; } cases[] = {
        {"a high one at the end", std::u16string(u"a") + char16_t(0xD834), "a\xEF\xBF\xBD"},
        {"a low one alone", std::u16string(1, char16_t(0xDD1E)) + u"z", "\xEF\xBF\xBDz"},
        {"two high ones, then a low one", {char16_t(0xD834), char16_t(0xD834), char16_t(0xDD1E)},
         "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.utf8, utf16ToUtf8(c.utf16));
    }
}

TEST(Unicode, LongTextIsConvertedWhole) {
    std::string utf8;
    // Each round adds six bytes that become three units, one for the two-byte character and two
    // for the four-byte one, hence 120000 units from 240000 bytes.
    for (int i = 0; i < 40000; ++i) utf8 += "\xC5\x81\xF0\x9D\x84\x9E";
    const std::u16string utf16 = utf8ToUtf16(utf8);
    EXPECT_EQ(120000u, utf16.size());
    EXPECT_EQ(120000u, utf16Length(utf8));
    EXPECT_EQ(utf8, utf16ToUtf8(utf16));
}

TEST(Unicode, ACutNeverSplitsACharacter) {
    // With limit 4 in the four-byte case, the cut steps from index 4 back to the lead byte at 1,
    // the full three steps allowed. In the last row three steps also reach index 1, but a
    // continuation byte stands there, so the result returns to 4.
    const struct { const char* name; std::string utf8; size_t limit, length; } cases[] = {
        {"short enough", "ab\xC3\xA9", 4, 4},
        {"between characters", "ab\xC3\xA9z", 4, 4},
        {"inside a two-byte character", "abc\xC3\xA9", 4, 3},
        {"inside a four-byte character, each place", "a\xF0\x9F\x98\x80z", 2, 1},
        {"after its second byte", "a\xF0\x9F\x98\x80z", 3, 1},
        {"after its third byte", "a\xF0\x9F\x98\x80z", 4, 1},
        {"behind it", "a\xF0\x9F\x98\x80z", 5, 5},
        // Not UTF-8: cut where the limit says rather than eat into text before it.
        {"a run of continuation bytes", "a\x80\x80\x80\x80\x80", 5, 5},
        {"a character four bytes before the limit", "a\x80\x80\x80\x80", 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.length, utf8CutLength(c.utf8, c.limit));
    }
}

}  // namespace
