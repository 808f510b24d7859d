/*
 * Checks the modified UTF-8 encoder and decoder against each other through one shared table, read
 * from text to bytes by one test and from bytes to text by the other. Byte sequences that the
 * encoder cannot produce have a table of their own and are only decoded. Long arguments are
 * encoded to show that length sets no limit.
 */
#include <gtest/gtest.h>

#include "settings/launch_settings.h"

namespace {

// The rows sit on the borders between lengths: U+07FF is the last unit of two bytes, U+0800 the
// first of three.
const struct { const char* name; std::u16string text; std::string bytes; } kEncodings[] = {
    {"ASCII", u"-v --x=/a b", "-v --x=/a b"},
    {"empty", u"", ""},
    {"e acute", u"\u00e9", "\xC3\xA9"},
    {"euro", u"\u20ac", "\xE2\x82\xAC"},
    {"U+0000 in two bytes", std::u16string(1, u'\0'), "\xC0\x80"},
    {"U+07FF", u"\u07ff", "\xDF\xBF"},
    {"U+0800", u"\u0800", "\xE0\xA0\x80"},
    {"the last three-byte lead byte", u"\uff01\uffff", "\xEF\xBC\x81\xEF\xBF\xBF"},
    {"U+1D11E as two surrogates", u"\U0001D11E", "\xED\xA0\xB4\xED\xB4\x9E"},
    {"U+10FFFF", u"\U0010FFFF", "\xED\xAF\xBF\xED\xBF\xBF"},
    {"unpaired surrogate", std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
    {"mixed", u"a\u00e9\u20ac", "a\xC3\xA9\xE2\x82\xAC"},
};

TEST(ProgramArguments, EncodeAsModifiedUtf8) {
    for (const auto& c : kEncodings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, encodeModifiedUtf8(c.text));
    }
}

TEST(ProgramArguments, DecodeModifiedUtf8) {
    for (const auto& c : kEncodings) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, decodeModifiedUtf8(c.bytes));
    }
    // Some literals are written in two pieces because a hex escape takes every hex digit behind
    // it, so "\x80b" would be a single escape.
    const struct { const char* name; std::string bytes; std::u16string text; } malformed[] = {
        {"a stray continuation byte", "a\x80" "b", u"a\uFFFDb"},
        {"a four-byte sequence", "\xF0\x9D\x84\x9E", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a two-byte sequence cut by the end", "a\xC3", u"a\uFFFD"},
        {"a three-byte sequence cut by the end", "\xE2\x82", u"\uFFFD\uFFFD"},
        {"a sequence broken by an ASCII byte", "\xC3" "A\xE2\x82" "B", u"\uFFFDA\uFFFD\uFFFDB"},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, decodeModifiedUtf8(c.bytes));
    }
}

TEST(ProgramArguments, LongArgumentsAreNotCut) {
    EXPECT_EQ(std::string(300, 'x'), encodeModifiedUtf8(std::u16string(300, u'x')));
    // U+00FF takes two bytes, hence 600 for 300 units.
    EXPECT_EQ(600u, encodeModifiedUtf8(std::u16string(300, u'\u00ff')).size());
}

}  // namespace
