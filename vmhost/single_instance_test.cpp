/*
 * Checks the pure functions behind the hand-over: the frame's encoding and decoding, the split of
 * the method's value and the naming of an instance. No VM, socket or pipe takes part. Good frames
 * go through the encoder and back, while malformed ones are put together byte by byte with two
 * small helpers, since the encoder would not produce them.
 */
#include "vmhost/single_instance.h"

#include <gtest/gtest.h>

namespace {

// Writes the length low byte first and applies no bound, so it can also build frames that the
// encoder refuses.
std::string frameOf(std::string_view payload) {
    std::string frame;
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    return frame + std::string(payload);
}

// A string inside the payload has the same form as a frame, so the length bytes come from there:
// "/s" gives 02 00 00 00 2F 73.
std::string piece(std::string_view text) { return frameOf(text).substr(0, 4) + std::string(text); }

TEST(HandOverFrame, EncodedHandOversDecodeAsTheyWere) {
    // An empty string still takes its 4 length bytes, which keeps it apart from a string that is
    // absent. The explicit 10 carries the argument past its NUL.
    const HandOver cases[] = {
        {"/start", {}},
        {"", {""}},
        {"C:\\Users\\Zoë", {"with blanks", "é漢字", "\xF0\x9F\x98\x80", "", std::string("nul\0inside", 10)}},
        {"/s", std::vector<std::string>(1000, "x")},
    };
    for (const HandOver& handOver : cases) {
        SCOPED_TRACE(handOver.startFolder);
        HandOver decoded;
        // A failed decode ends the test here, as the comparisons below would mean nothing.
        ASSERT_TRUE(decodeHandOver(encodeHandOver(handOver), decoded));
        EXPECT_EQ(handOver.startFolder, decoded.startFolder);
        EXPECT_EQ(handOver.arguments, decoded.arguments);
    }
}

TEST(HandOverFrame, ArgumentsLongerThanTheBoundGiveNoFrame) {
    EXPECT_EQ("", encodeHandOver({"/s", {std::string(kLongestHandOverFrame, 'a')}}));
    // Many short arguments reach the bound through their lengths: 524288 times 4 + 4 bytes is
    // already 4 MiB, before the start folder.
    EXPECT_EQ("", encodeHandOver({"/s", std::vector<std::string>(kLongestHandOverFrame / 8, "1234")}));
    // The overhead is 4 bytes for the frame's length, 6 for "/s" and 4 for the argument's length:
    // 14, so this frame ends 2 bytes below the bound.
    EXPECT_NE("", encodeHandOver({"/s", {std::string(kLongestHandOverFrame - 16, 'a')}}));
}

TEST(HandOverFrame, MalformedFramesAreRefused) {
    // Where frameOf wraps the whole payload, the outer length is right, so the refusal has to come
    // from the strings within or from the bound.
    const struct {
        const char* name;
        std::string frame;
    } cases[] = {
        {"empty", ""},
        {"a length cut short", std::string("\x04\x00", 2)},
        {"no start folder", frameOf("")},
        {"a length longer than the bytes", frameOf(piece("/s")) + "x"},
        {"a length shorter than the bytes", frameOf(piece("/s")).substr(0, 7)},
        {"a string past the end", frameOf(piece("/s").substr(0, 5))},
        {"a string length cut short", frameOf(piece("/s") + std::string("\x01\x00", 2))},
        {"a string length past 2^31", frameOf(piece("/s") + std::string("\xFF\xFF\xFF\xFF", 4))},
        {"a stray continuation byte", frameOf(piece("/s") + piece("\x80"))},
        {"an overlong slash", frameOf(piece("\xC0\xAF"))},
        {"an overlong three-byte form", frameOf(piece("/s") + piece("\xE0\x80\xAF"))},
        {"a surrogate", frameOf(piece("/s") + piece("\xED\xA0\x80"))},
        {"the last surrogate", frameOf(piece("/s") + piece("\xED\xBF\xBF"))},
        {"past U+10FFFF", frameOf(piece("/s") + piece("\xF4\x90\x80\x80"))},
        {"a cut sequence", frameOf(piece("/s") + piece("\xE6\xBC"))},
        {"a frame past the bound", frameOf(piece(std::string(kLongestHandOverFrame, 'a')))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandOver decoded;
        EXPECT_FALSE(decodeHandOver(c.frame, decoded));
    }
}

TEST(HandOverFrame, ThePayloadLengthIsLittleEndian) {
    EXPECT_EQ(0x04030201u, handOverPayloadLength(std::string("\x01\x02\x03\x04", 4)));
    // Bytes of 0xFF show up a sign extension where char is signed.
    EXPECT_EQ(0xFFFFFFFFu, handOverPayloadLength(std::string("\xFF\xFF\xFF\xFF", 4)));
}

TEST(HandOverMethod, TheValueSplitsAtItsLastDot) {
    const struct {
        const char* value;
        bool named;
        const char* className;
        const char* method;
    } cases[] = {
        {"com.example.App.anotherStart", true, "com/example/App", "anotherStart"},
        {"App.start", true, "App", "start"},
        {"com/example/App.start", true, "com/example/App", "start"},
        {"anotherStart", false, "", ""},
        {".start", false, "", ""},
        {"com.example.App.", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string className, method;
        EXPECT_EQ(c.named, splitHandOverMethod(c.value, className, method));
        // After a refusal the two outputs are left unchecked.
        if (c.named) {
            EXPECT_EQ(c.className, className);
            EXPECT_EQ(c.method, method);
        }
    }
}

TEST(InstanceName, EachPathHasANameOfItsOwnThatStaysTheSame) {
    EXPECT_EQ(instanceName("/opt/app/launcher"), instanceName("/opt/app/launcher"));
    EXPECT_NE(instanceName("/opt/app/launcher"), instanceName("/opt/app/launcher2"));
    EXPECT_NE(instanceName("c:\\app\\a.exe"), instanceName("c:\\app\\b.exe"));
    EXPECT_EQ(std::string("launcher-") + "cbf29ce484222325", instanceName(""));
    // 9 characters of prefix and 16 digits, however long the path is.
    EXPECT_EQ(25u, instanceName("c:\\program files\\app\\app.exe").size());
}

}  // namespace
