// Every command-line argument after the program name, passed on to the application's main.
#include "settings/launch_settings.h"
#include "platform/platform.h"

ProgramArguments collectProgramArguments() {
    ProgramArguments arguments;
    for (const std::u16string& argument : platform::commandLineArguments())
        arguments.push_back(encodeModifiedUtf8(argument));
    return arguments;
}

std::string encodeModifiedUtf8(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t unit : text) {
        // U+0000 fails this test and falls to the two-byte branch as C0 80, so the output never
        // holds a zero byte.
        if (unit != 0 && unit < 0x80) {
            bytes += static_cast<char>(unit);
        } else if (unit < 0x800) {
            bytes += static_cast<char>(0xC0 | (unit >> 6));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Surrogates are not paired up: U+1D11E arrives as D834 DD1E and leaves as ED A0 B4 ED
            // B4 9E.
            bytes += static_cast<char>(0xE0 | (unit >> 12));
            bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return bytes;
}

std::u16string decodeModifiedUtf8(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        // Length 0 marks a byte that can start nothing: 80 to BF, or F0 and above.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC0 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3 : 0;
        bool whole = length != 0 && bytes.size() - i >= length;
        // Tested only when enough bytes remain, so the index stays inside `bytes`.
        for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            text += u'\uFFFD';
            // One byte is skipped, not the whole length, so in C3 41 the "A" still decodes.
            ++i;
            continue;
        }
        char16_t unit = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
        // E2 82 AC: 2, then 2 << 6 | 2 = 82, then 82 << 6 | 2C = 20AC (hex).
        for (size_t k = 1; k < length; ++k) unit = static_cast<char16_t>(unit << 6 | (bytes[i + k] & 0x3F));
        text += unit;
        i += length;
    }
    return text;
}
