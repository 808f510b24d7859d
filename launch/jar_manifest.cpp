#include "launch/jar_manifest.h"

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <vector>

namespace {

// A manifest holds a few kilobytes; the bound keeps a damaged size from asking for gigabytes.
constexpr uint32_t kLargestManifest = 16 << 20;

uint32_t little(std::string_view bytes, size_t offset, int count) {
    uint32_t value = 0;
    if (offset > bytes.size() || bytes.size() - offset < static_cast<size_t>(count)) return 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

bool sameCaseAside(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool inflated(std::string_view data, uint32_t size, std::string& out) {
    if (size > kLargestManifest) return false;
    out.assign(size, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = size;
    const int result = size ? inflate(&stream, Z_FINISH) : Z_STREAM_END;
    inflateEnd(&stream);
    return result == Z_STREAM_END && stream.total_out == size;
}

// Where the zip's end record starts; npos when there is none.
size_t zipEnd(std::string_view zip) {
    // The end record is 22 bytes, behind a comment of at most 65535.
    size_t end = zip.size() < 22 ? std::string_view::npos : zip.size() - 22;
    const size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
    while (end != std::string_view::npos && end >= lowest && little(zip, end, 4) != 0x06054b50) end = end > lowest ? end - 1 : std::string_view::npos;
    return end == std::string_view::npos || end < lowest ? std::string_view::npos : end;
}

// The main section's lines, each continuation (a line that starts with a blank) joined to its own.
std::vector<std::string> mainSection(std::string_view manifest) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < manifest.size();) {
        size_t end = manifest.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = manifest.size();
        const std::string_view line = manifest.substr(start, end - start);
        start = end + (manifest.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (line.empty()) break;
        if (line[0] == ' ' && !lines.empty())
            lines.back() += std::string(line.substr(1));
        else
            lines.emplace_back(line);
    }
    return lines;
}

}  // namespace

bool isZip(std::string_view bytes) { return zipEnd(bytes) != std::string_view::npos; }

ManifestFound jarManifest(std::string_view zip, std::string& manifest) {
    const size_t end = zipEnd(zip);
    if (end == std::string_view::npos) return ManifestFound::kUnreadable;
    const uint32_t entries = little(zip, end + 10, 2);
    size_t at = little(zip, end + 16, 4);
    for (uint32_t i = 0; i < entries; ++i) {
        // A zip64 jar's end record points past the file: only a directory read to its end tells
        // that the jar has no manifest.
        if (little(zip, at, 4) != 0x02014b50) return ManifestFound::kUnreadable;
        const uint32_t method = little(zip, at + 10, 2), packed = little(zip, at + 20, 4), size = little(zip, at + 24, 4);
        const uint32_t nameLength = little(zip, at + 28, 2), extra = little(zip, at + 30, 2), comment = little(zip, at + 32, 2);
        const uint32_t local = little(zip, at + 42, 4);
        if (at + 46 + nameLength > zip.size()) return ManifestFound::kUnreadable;
        if (sameCaseAside(zip.substr(at + 46, nameLength), "META-INF/MANIFEST.MF")) {
            if (little(zip, local, 4) != 0x04034b50) return ManifestFound::kUnreadable;
            const size_t data = static_cast<size_t>(local) + 30 + little(zip, local + 26, 2) + little(zip, local + 28, 2);
            if (data > zip.size() || zip.size() - data < packed) return ManifestFound::kUnreadable;
            if (method == 0 && packed <= kLargestManifest) {
                manifest.assign(zip.substr(data, packed));
                return ManifestFound::kRead;
            }
            return method == 8 && inflated(zip.substr(data, packed), size, manifest) ? ManifestFound::kRead : ManifestFound::kUnreadable;
        }
        at += 46 + static_cast<size_t>(nameLength) + extra + comment;
    }
    // A zip64 jar's end record counts at most 0xFFFF of its entries.
    return entries == 0xFFFF ? ManifestFound::kUnreadable : ManifestFound::kNone;
}

std::string manifestMainClass(std::string_view manifest) {
    for (const std::string& line : mainSection(manifest)) {
        if (line.size() < 11 || !sameCaseAside(std::string_view(line).substr(0, 11), "Main-Class:")) continue;
        const size_t first = line.find_first_not_of(" \t", 11);
        return first == std::string::npos ? std::string() : line.substr(first, line.find_last_not_of(" \t") - first + 1);
    }
    return std::string();
}

std::vector<std::string> manifestClassPath(std::string_view manifest) {
    std::vector<std::string> entries;
    for (const std::string& line : mainSection(manifest)) {
        if (line.size() < 11 || !sameCaseAside(std::string_view(line).substr(0, 11), "Class-Path:")) continue;
        for (size_t start = 11; start < line.size();) {
            const size_t first = line.find_first_not_of(' ', start);
            if (first == std::string::npos) break;
            size_t end = line.find(' ', first);
            if (end == std::string::npos) end = line.size();
            entries.push_back(line.substr(first, end - first));
            start = end;
        }
    }
    return entries;
}
