// What a Windows library's file says about itself, read from its bytes: the machine it was built
// for, the DLLs its import table names and the names it exports. Pure, so that it is tested on any platform; the Windows
// launcher uses it to say why a library does not load, without a DLL of the system's that would
// parse the file for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PeImage {
    bool valid = false;  // the bytes hold a PE header
    uint16_t machine = 0;
    std::vector<std::string> imports;  // in table order; empty when the table cannot be read
    std::vector<std::string> exports;  // the export table's names, in its order; empty likewise
};

PeImage readPeImage(std::string_view bytes);

// "x86", "x86-64", "ARM64" or "ARM"; "machine 0x1234" for another.
std::string machineName(uint16_t machine);
