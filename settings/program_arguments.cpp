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
        if (unit != 0 && unit < 0x80) {
            bytes += static_cast<char>(unit);
        } else if (unit < 0x800) {
            bytes += static_cast<char>(0xC0 | (unit >> 6));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            bytes += static_cast<char>(0xE0 | (unit >> 12));
            bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return bytes;
}
