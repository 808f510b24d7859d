// Reads arbitrary bytes as the file that stands where libjvm.so should be, and checks that a machine
// is read only from an ELF header, and is the one the header's bytes give in its byte order.
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "platform/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const uint16_t machine = readElfMachine(bytes);
    elfMachineName(machine);
    if (machine == 0) return 0;
    check(size >= 20 && bytes.substr(0, 4) == std::string_view("\x7F" "ELF", 4), "a machine from no ELF header");
    const bool little = data[5] == 1;
    check(little || data[5] == 2, "a machine from a header of no byte order");
    check(machine == (little ? (data[18] | data[19] << 8) : (data[18] << 8 | data[19])), "another machine than the header's");
    return 0;
}
