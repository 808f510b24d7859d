#include "platform/pe_image.h"

namespace {

constexpr uint16_t kMachineX86 = 0x14C;
constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xAA64;
constexpr uint16_t kMachineArmNt = 0x1C4;
constexpr size_t kMostImports = 4096;
// jvm.dll exports a few hundred names.
constexpr size_t kMostExports = 16384;
constexpr size_t kLongestName = 260;

// Little-endian fields at any offset; false when the field runs past the end.
bool read16(std::string_view bytes, size_t offset, uint16_t& value) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return false;
    value = static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                  static_cast<unsigned char>(bytes[offset + 1]) << 8);
    return true;
}

bool read32(std::string_view bytes, size_t offset, uint32_t& value) {
    uint16_t low = 0, high = 0;
    if (!read16(bytes, offset, low) || !read16(bytes, offset + 2, high)) return false;
    value = static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
    return true;
}

struct Section {
    uint32_t address, size, fileOffset;
};

// The file offset of a relative virtual address, through the section that holds it.
bool fileOffset(const std::vector<Section>& sections, uint32_t rva, size_t& offset) {
    for (const Section& section : sections) {
        if (rva >= section.address && rva - section.address < section.size) {
            offset = static_cast<size_t>(section.fileOffset) + (rva - section.address);
            return true;
        }
    }
    return false;
}

std::vector<std::string> importNames(std::string_view bytes, const std::vector<Section>& sections, uint32_t tableRva) {
    std::vector<std::string> names;
    size_t entry = 0;
    if (tableRva == 0 || !fileOffset(sections, tableRva, entry)) return names;
    // Each descriptor is 20 bytes with the name's address at 12; an empty one ends the table.
    for (; names.size() < kMostImports; entry += 20) {
        uint32_t lookup = 0, nameRva = 0, thunks = 0;
        if (!read32(bytes, entry, lookup) || !read32(bytes, entry + 12, nameRva) || !read32(bytes, entry + 16, thunks))
            break;
        if (nameRva == 0 && thunks == 0 && lookup == 0) break;
        size_t name = 0;
        if (!fileOffset(sections, nameRva, name) || name >= bytes.size()) break;
        const std::string_view rest = bytes.substr(name, kLongestName);
        names.emplace_back(rest.substr(0, rest.find('\0')));
    }
    return names;
}

// The names of the export table at `tableRva`: the name pointer table's count is at 24 and its
// address at 32.
std::vector<std::string> exportNames(std::string_view bytes, const std::vector<Section>& sections, uint32_t tableRva) {
    std::vector<std::string> names;
    size_t table = 0, pointers = 0;
    uint32_t count = 0, pointersRva = 0;
    if (tableRva == 0 || !fileOffset(sections, tableRva, table) || !read32(bytes, table + 24, count) ||
        !read32(bytes, table + 32, pointersRva) || !fileOffset(sections, pointersRva, pointers))
        return names;
    for (uint32_t i = 0; i < count && names.size() < kMostExports; ++i) {
        uint32_t nameRva = 0;
        size_t name = 0;
        if (!read32(bytes, pointers + 4 * static_cast<size_t>(i), nameRva) || !fileOffset(sections, nameRva, name) || name >= bytes.size())
            break;
        const std::string_view rest = bytes.substr(name, kLongestName);
        names.emplace_back(rest.substr(0, rest.find('\0')));
    }
    return names;
}

}  // namespace

PeImage readPeImage(std::string_view bytes) {
    PeImage image;
    uint32_t header = 0;
    if (bytes.substr(0, 2) != "MZ" || !read32(bytes, 0x3C, header) || header > bytes.size() ||
        bytes.substr(header, 4) != std::string_view("PE\0\0", 4))
        return image;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!read16(bytes, header + 4, image.machine) || !read16(bytes, header + 6, sectionCount) ||
        !read16(bytes, header + 20, optionalSize))
        return image;
    image.valid = true;
    const size_t optional = static_cast<size_t>(header) + 24;
    if (!read16(bytes, optional, magic) || (magic != 0x10B && magic != 0x20B)) return image;
    // The data directories follow 96 bytes into a 32-bit optional header and 112 into a 64-bit one;
    // the export table's is the first, the import table's the second.
    const size_t directories = optional + (magic == 0x10B ? 96 : 112);
    uint32_t directoryCount = 0, exportRva = 0, importRva = 0;
    if (!read32(bytes, directories - 4, directoryCount) || directoryCount < 1 || !read32(bytes, directories, exportRva))
        return image;
    if (directoryCount < 2 || !read32(bytes, directories + 8, importRva)) importRva = 0;
    std::vector<Section> sections;
    for (size_t i = 0, at = optional + optionalSize; i < sectionCount; ++i, at += 40) {
        Section section{};
        uint32_t virtualSize = 0, rawSize = 0;
        if (!read32(bytes, at + 8, virtualSize) || !read32(bytes, at + 12, section.address) ||
            !read32(bytes, at + 16, rawSize) || !read32(bytes, at + 20, section.fileOffset))
            break;
        section.size = virtualSize > rawSize ? virtualSize : rawSize;
        sections.push_back(section);
    }
    image.imports = importNames(bytes, sections, importRva);
    image.exports = exportNames(bytes, sections, exportRva);
    return image;
}

std::string machineName(uint16_t machine) {
    switch (machine) {
        case kMachineX86: return "x86";
        case kMachineX64: return "x86-64";
        case kMachineArm64: return "ARM64";
        case kMachineArmNt: return "ARM";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text = "machine 0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(machine >> shift) & 0xF];
    return text;
}
