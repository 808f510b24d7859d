// Encodes arbitrary UTF-16 arguments and checks that the bytes are modified UTF-8 that decodes back
// to the same code units, by this reading and by the launcher's own decoder; the decoder also reads
// the raw input, one unit at most per byte.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "settings/launch_settings.h"

namespace {

// The reading NewStringUTF does: one to three bytes per UTF-16 unit, no NUL byte, no four-byte form.
// Empty when the bytes are not modified UTF-8.
std::optional<std::u16string> strictlyDecoded(const std::string& bytes) {
    std::u16string units;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = bytes[i];
        const size_t length = lead >= 0x01 && lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        if (length == 0 || i + length > bytes.size()) return std::nullopt;
        unsigned unit = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            unit = unit << 6 | (next & 0x3F);
        }
        // Each unit has one encoding: the shortest, except U+0000, which takes two bytes.
        const bool shortest = length == 1 || (length == 2 && (unit >= 0x80 || unit == 0)) || (length == 3 && unit >= 0x800);
        if (!shortest) return std::nullopt;
        units += static_cast<char16_t>(unit);
        i += length;
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const std::string bytes = encodeModifiedUtf8(text);
    check(bytes.size() >= text.size() && bytes.size() <= 3 * text.size(), "not one to three bytes per unit");
    check(bytes.find('\0') == std::string::npos, "a NUL byte would cut the string");
    const std::optional<std::u16string> decoded = strictlyDecoded(bytes);
    check(decoded.has_value(), "the bytes are not modified UTF-8");
    check(*decoded == text, "the bytes decode to other units");
    check(decodeModifiedUtf8(bytes) == text, "the launcher's decoder reads other units");
    check(decodeModifiedUtf8(std::string_view(reinterpret_cast<const char*>(data), size)).size() <= size,
          "more units than bytes");
    return 0;
}
