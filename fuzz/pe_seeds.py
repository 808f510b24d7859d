#!/usr/bin/env python3
"""Writes the PE reader's fuzz seeds from the stand-in DLLs the Wine bench builds.

    fuzz/pe_seeds.py build/win32/tests/wine/standin fuzz/corpus/pe_image

Each DLL is packed to its headers and its import and export sections, with the section table pointing there, so
that a seed is a few kilobytes and the fuzzer spends its time on what the reader parses; then come
copies cut short and copies with one field made wrong.
"""
import struct
import sys
from pathlib import Path


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def packed(dll):
    """The headers and the sections that hold the import and export tables, the other sections left empty."""
    header = u32(dll, 0x3C)
    count = u16(dll, header + 6)
    optional = header + 24
    table = optional + u16(dll, header + 20)
    wide = u16(dll, optional) == 0x20B
    import_rva = u32(dll, optional + (112 if wide else 96) + 8)
    export_rva = u32(dll, optional + (112 if wide else 96))
    size_of_headers = u32(dll, optional + 60)
    out = bytearray(dll[:size_of_headers])
    for i in range(count):
        at = table + 40 * i
        address, raw_size, raw_at = u32(dll, at + 12), u32(dll, at + 16), u32(dll, at + 20)
        virtual_size = max(u32(dll, at + 8), raw_size)
        if any(address <= rva < address + virtual_size for rva in (import_rva, export_rva) if rva):
            struct.pack_into("<I", out, at + 20, len(out))
            out += dll[raw_at:raw_at + raw_size]
        else:
            struct.pack_into("<II", out, at + 16, 0, 0)
    return bytes(out)


def variants(name, seed):
    header = u32(seed, 0x3C)
    optional = header + 24
    wide = u16(seed, optional) == 0x20B
    directory = optional + (112 if wide else 96) + 8
    table = optional + u16(seed, header + 20)
    names_end = seed.rfind(b".dll\0") + 4

    def changed(at, fmt, value):
        out = bytearray(seed)
        struct.pack_into(fmt, out, at, value)
        return bytes(out)

    yield name, seed
    yield name + "-cut-in-pe-header", seed[:header + 12]
    yield name + "-cut-in-section-table", seed[:table + 50]
    yield name + "-cut-in-import-name", seed[:names_end - 3]
    yield name + "-header-past-end", changed(0x3C, "<I", len(seed) + 16)
    yield name + "-machine-arm64", changed(header + 4, "<H", 0xAA64)
    yield name + "-import-table-outside-sections", changed(directory, "<I", 0x7FFFFFF0)
    yield name + "-section-past-end", changed(table + 20, "<I", 0xFFFFFF00)
    yield name + "-many-sections", changed(header + 6, "<H", 0xFFFF)


def main():
    standin, corpus = Path(sys.argv[1]), Path(sys.argv[2])
    corpus.mkdir(parents=True, exist_ok=True)
    for dll in sorted(standin.glob("*/*.dll")):
        seed = packed(dll.read_bytes())
        name = f"{dll.parent.name}-{dll.stem}"
        # The other stand-ins differ from jvm.dll in their tables only: their changed copies would be alike.
        for name, data in variants(name, seed) if dll.stem == "jvm" else [(name, seed)]:
            (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main()
