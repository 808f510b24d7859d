#include "platform/pe_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void put16(std::string& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& bytes, size_t offset, uint32_t value) {
    put16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

// A library as a linker lays one out: headers, then one section at file offset 0x400 mapped at
// 0x3000, which holds the import descriptors and, behind them, the DLL names; then, at 0x3280, the
// export table with its name pointers and names.
std::string library(uint16_t machine, bool wide, const std::vector<std::string>& imports,
                    const std::vector<std::string>& exports = {}) {
    std::string bytes(0x800, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    const size_t header = 0x80;
    put32(bytes, 0x3C, header);
    bytes.replace(header, 4, std::string("PE\0\0", 4));
    put16(bytes, header + 4, machine);
    put16(bytes, header + 6, 1);
    const uint16_t optionalSize = wide ? 0xF0 : 0xE0;
    put16(bytes, header + 20, optionalSize);
    const size_t optional = header + 24;
    put16(bytes, optional, wide ? 0x20B : 0x10B);
    const size_t directories = optional + (wide ? 112 : 96);
    put32(bytes, directories - 4, 16);
    put32(bytes, directories + 8, 0x3000);  // the import table
    const size_t section = optional + optionalSize;
    put32(bytes, section + 8, 0x300);
    put32(bytes, section + 12, 0x3000);
    put32(bytes, section + 16, 0x400);
    put32(bytes, section + 20, 0x400);
    size_t name = 0x400 + 20 * (imports.size() + 1);
    for (size_t i = 0; i < imports.size(); ++i) {
        put32(bytes, 0x400 + 20 * i, 0x3200);
        put32(bytes, 0x400 + 20 * i + 12, static_cast<uint32_t>(0x3000 + name - 0x400));
        put32(bytes, 0x400 + 20 * i + 16, 0x3200);
        bytes.replace(name, imports[i].size(), imports[i]);
        name += imports[i].size() + 1;
    }
    if (exports.empty()) return bytes;
    put32(bytes, directories, 0x3280);
    put32(bytes, 0x680 + 24, static_cast<uint32_t>(exports.size()));
    put32(bytes, 0x680 + 32, 0x32B0);
    name = 0x6C0;
    for (size_t i = 0; i < exports.size(); ++i) {
        put32(bytes, 0x6B0 + 4 * i, static_cast<uint32_t>(0x3000 + name - 0x400));
        bytes.replace(name, exports[i].size(), exports[i]);
        name += exports[i].size() + 1;
    }
    return bytes;
}

TEST(PeImage, ReadsTheMachineAndTheImportedDlls) {
    struct Case {
        uint16_t machine;
        bool wide;
        std::vector<std::string> imports;
        const char* name;
    };
    const Case cases[] = {
        {0x14C, false, {"KERNEL32.dll", "MSVCR100.dll"}, "x86"},
        {0x8664, true, {"KERNEL32.dll", "VCRUNTIME140.dll", "api-ms-win-crt-runtime-l1-1-0.dll"}, "x86-64"},
        {0xAA64, true, {}, "ARM64"},
        {0x1C4, false, {"missing_runtime.dll"}, "ARM"},
        {0x200, true, {"a.dll"}, "machine 0x0200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PeImage image = readPeImage(library(c.machine, c.wide, c.imports));
        EXPECT_TRUE(image.valid);
        EXPECT_EQ(c.machine, image.machine);
        EXPECT_EQ(c.imports, image.imports);
        EXPECT_EQ(c.name, machineName(image.machine));
    }
}

// The packaging check refuses a jvm.dll without the entry the launcher looks up.
TEST(PeImage, ReadsTheExportedNames) {
    const std::vector<std::string> exports = {"JNI_CreateJavaVM", "JNI_GetCreatedJavaVMs"};
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "64-bit" : "32-bit");
        EXPECT_EQ(exports, readPeImage(library(wide ? 0x8664 : 0x14C, wide, {"KERNEL32.dll"}, exports)).exports);
        EXPECT_EQ(std::vector<std::string>(), readPeImage(library(0x14C, wide, {"KERNEL32.dll"})).exports);
        // A count far past the pointers stops at the file's end.
        std::string endless = library(0x14C, wide, {}, exports);
        put32(endless, 0x680 + 24, 0xFFFFFFFF);
        EXPECT_LE(readPeImage(endless).exports.size(), 16384u);
    }
}

TEST(PeImage, TextAndOtherFilesHoldNoImage) {
    for (const std::string& bytes : {std::string(), std::string("MZ"), std::string("not a library, only text\n"),
                                    std::string("\x7f" "ELF\x02\x01\x01", 7)}) {
        EXPECT_FALSE(readPeImage(bytes).valid);
    }
    std::string farHeader = library(0x14C, false, {"a.dll"});
    put32(farHeader, 0x3C, 0xFFFFFFF0);
    EXPECT_FALSE(readPeImage(farHeader).valid);
}

TEST(PeImage, ACutFileGivesWhatItHoldsAndReadsNothingPastItsEnd) {
    const std::string whole = library(0x8664, true, {"KERNEL32.dll", "VCRUNTIME140.dll"});
    for (size_t size = 0; size <= whole.size(); ++size) {
        SCOPED_TRACE(size);
        // A copy of its own, so that a read past the end is one the sanitizers see.
        const std::string cut = whole.substr(0, size);
        const PeImage image = readPeImage(cut);
        if (size < 0x80 + 22) {
            EXPECT_FALSE(image.valid);  // the file header ends 22 bytes in
        }
        if (size == whole.size()) {
            EXPECT_EQ(2u, image.imports.size());
        }
    }
}

TEST(PeImage, AnEndlessImportTableStopsAtItsBound) {
    // No empty descriptor ends either table: without the bound, names would be read for as long as
    // the file goes on, 5000 of them here.
    constexpr size_t kEntries = 5000;
    constexpr size_t kTable = 0x410;
    constexpr size_t kOptional = 0x80 + 24;
    struct Case {
        const char* name;
        uint32_t nameAddress;  // where every descriptor's DLL name lies
        std::string expected;
    };
    const Case cases[] = {
        {"entries up to the end of the file, each naming one DLL before the table", 0x3000, "a.dll"},
        // Each name is read from the table itself, which then names itself over and over.
        {"entries that name the table's own first entry", 0x3010, "\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = library(0x14C, false, {});
        bytes.resize(kTable + 20 * kEntries, '\0');
        bytes.replace(0x400, 6, std::string("a.dll\0", 6));
        // In library()'s 32-bit layout: the import table's address, behind the name, and a section
        // that maps the whole file.
        put32(bytes, kOptional + 96 + 8, 0x3000 + kTable - 0x400);
        put32(bytes, kOptional + 0xE0 + 8, static_cast<uint32_t>(bytes.size()));
        for (size_t i = 0; i < kEntries; ++i) {
            put32(bytes, kTable + 20 * i, 1);
            put32(bytes, kTable + 20 * i + 12, c.nameAddress);
            put32(bytes, kTable + 20 * i + 16, 0x3200);
        }
        const PeImage image = readPeImage(bytes);
        EXPECT_TRUE(image.valid);
        EXPECT_EQ(4096u, image.imports.size());
        EXPECT_EQ(image.imports.size(),
                  static_cast<size_t>(std::count(image.imports.begin(), image.imports.end(), c.expected)));
    }
}

}  // namespace
