// What a Linux library's file says about itself, read from its bytes: the machine it was built for.
// Pure, so that the packaging check reads a runtime's libjvm.so on any build machine.
#pragma once

#include <cstdint>
#include <string_view>

// The ELF header's machine (e_machine: 3 for x86, 62 for x86-64, 183 for ARM64), read in the byte
// order the header names; 0 when the bytes hold no ELF header of 32 or 64 bits.
uint16_t readElfMachine(std::string_view bytes);

// The name of an ELF machine as machineName names the PE one: "x86", "x86-64", "ARM64", "ARM";
// "another machine" for any other.
const char* elfMachineName(uint16_t machine);
