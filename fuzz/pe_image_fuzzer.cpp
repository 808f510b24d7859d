// Reads arbitrary bytes as the file that stands where jvm.dll should be, and checks that what the
// reader says about it is there in the bytes: the PE header, the machine it names, and each import
// and export name, found in the file and ending at a NUL, at the file's end or at the longest name it keeps.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/pe_image.h"

namespace {

constexpr size_t kLongestName = 260;
constexpr size_t kMostImports = 4096;
constexpr size_t kMostExports = 16384;

uint32_t little(std::string_view bytes, size_t offset, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Whether `name` stands somewhere in the bytes and ends there the way the reader ends a name.
bool standsInFile(std::string_view bytes, const std::string& name) {
    for (size_t at = bytes.find(name); at != std::string_view::npos; at = bytes.find(name, at + 1)) {
        const size_t end = at + name.size();
        if (end == bytes.size() || bytes[end] == '\0' || name.size() == kLongestName) return true;
    }
    return false;
}

void checkMachine(uint16_t machine) {
    const std::string name = machineName(machine);
    const struct { uint16_t machine; const char* name; } known[] = {
        {0x14C, "x86"}, {0x8664, "x86-64"}, {0xAA64, "ARM64"}, {0x1C4, "ARM"}};
    for (const auto& k : known)
        if (k.machine == machine) return check(name == k.name, "a known machine under another name");
    check(name.size() == 14 && name.compare(0, 10, "machine 0x") == 0, "an unknown machine not named by number");
    check(std::stoul(name.substr(10), nullptr, 16) == machine, "an unknown machine named by another number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const PeImage image = readPeImage(bytes);
    if (!image.valid) {
        check(image.imports.empty() && image.exports.empty(), "imports or exports of a file without a PE header");
        return 0;
    }
    check(size >= 0x40 && bytes.substr(0, 2) == "MZ", "a PE image without the MZ header");
    const uint32_t header = little(bytes, 0x3C, 4);
    check(header <= size && size - header >= 8 && bytes.substr(header, 4) == std::string_view("PE\0\0", 4),
          "a PE image without its signature where the MZ header points");
    check(image.machine == little(bytes, header + 4, 2), "a machine other than the one in the header");
    checkMachine(image.machine);
    check(image.imports.size() <= kMostImports, "more imports than the reader keeps");
    // Many descriptors may point at one name; each name is looked for once.
    for (const std::string& name : std::set<std::string>(image.imports.begin(), image.imports.end())) {
        check(name.size() <= kLongestName, "an import name longer than the reader keeps");
        check(name.find('\0') == std::string::npos, "an import name that runs past its NUL");
        check(standsInFile(bytes, name), "an import name that is not in the file");
    }
    check(image.exports.size() <= kMostExports, "more exports than the reader keeps");
    for (const std::string& name : std::set<std::string>(image.exports.begin(), image.exports.end())) {
        check(name.size() <= kLongestName, "an export name longer than the reader keeps");
        check(name.find('\0') == std::string::npos, "an export name that runs past its NUL");
        check(standsInFile(bytes, name), "an export name that is not in the file");
    }
    return 0;
}
