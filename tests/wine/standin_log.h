// How the stand-in libraries write a field of their log: printable ASCII as it is, a backslash
// doubled, every other byte as \xNN, so that a field holds no tab or line break and keeps its bytes.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

inline std::string escape(const char* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

inline std::string escape(const std::string& bytes) { return escape(bytes.data(), bytes.size()); }

inline std::string escape(const char* text) { return text ? escape(text, std::strlen(text)) : std::string("(null)"); }
