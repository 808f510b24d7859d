#include "platform/elf_image.h"

namespace {

constexpr size_t kClass = 4;      // EI_CLASS: 1 for 32 bits, 2 for 64
constexpr size_t kByteOrder = 5;  // EI_DATA: 1 for little-endian, 2 for big-endian
constexpr size_t kMachine = 18;   // e_machine, at the same place in both classes

}  // namespace

uint16_t readElfMachine(std::string_view bytes) {
    if (bytes.size() < kMachine + 2 || bytes.substr(0, 4) != "\x7F" "ELF") return 0;
    const char elfClass = bytes[kClass], order = bytes[kByteOrder];
    if ((elfClass != 1 && elfClass != 2) || (order != 1 && order != 2)) return 0;
    const uint16_t first = static_cast<unsigned char>(bytes[kMachine]);
    const uint16_t second = static_cast<unsigned char>(bytes[kMachine + 1]);
    return order == 1 ? static_cast<uint16_t>(first | second << 8) : static_cast<uint16_t>(first << 8 | second);
}

const char* elfMachineName(uint16_t machine) {
    switch (machine) {
        case 3: return "x86";
        case 62: return "x86-64";
        case 183: return "ARM64";
        case 40: return "ARM";
    }
    return "another machine";
}
