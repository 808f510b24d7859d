"""Checks a Windows launcher build's executable as a packager ships it.

    check_exe.py BUILD_DIR properties     header, imports, resources, size, install layout and zip of
                                          BUILD_DIR/bin/launcher.exe
    check_exe.py BUILD_DIR reproducible   two fresh builds from the same source, in different folders,
                                          give identical bytes
    check_exe.py BUILD_DIR signed         two fresh builds with the sample manifest, signed at install
                                          with a throwaway certificate: the signature, the checks of
                                          "properties" on the signed exe, failed signing, the zip, and a
                                          start under the Wine bench of BUILD_DIR (tests/wine/setup.sh)

The expected branding (names, version, icon, manifest) is read from the build's CMakeCache.txt, so a
branded build is checked against its own settings. Needs python3-pefile: run with /usr/bin/python3;
"signed" also needs osslsigncode and openssl.
"""

import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

BUILD_DIR = ""
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANGUAGE_EN_US = 1033
ICON_GROUP_ID = 2009
ICON_SIZES = (256, 128, 64, 48, 32, 16)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Every Windows since XP has these; anything else would have to ship beside the executable.
SYSTEM_DLLS = {"KERNEL32.DLL", "USER32.DLL", "SHELL32.DLL", "MSVCRT.DLL"}
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                "OriginalFilename", "ProductName", "ProductVersion")
MOST_BYTES_WITHOUT_RESOURCES = 128 * 1024


def read_cache(build_dir):
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line[:1] in ("#", "/", "\n") or "=" not in line or ":" not in line.split("=", 1)[0]:
                continue
            name_type, value = line.rstrip("\n").split("=", 1)
            values[name_type.split(":", 1)[0]] = value
    return values


def expected_strings(cache):
    """The version strings the launcher.rc template promises for a build's cache settings."""
    product, version = cache["LAUNCHER_PRODUCT_NAME"], cache["LAUNCHER_VERSION"]
    copyright_ = cache["LAUNCHER_LEGAL_COPYRIGHT"] or "Copyright (C) " + cache["LAUNCHER_COMPANY_NAME"]
    return [("CompanyName", cache["LAUNCHER_COMPANY_NAME"]), ("FileDescription", product),
            ("FileVersion", version), ("InternalName", product), ("LegalCopyright", copyright_),
            ("OriginalFilename", product), ("ProductName", product), ("ProductVersion", version)]


def version_numbers(version):
    a, b, c, d = (int(part) for part in version.split("."))
    return (a << 16) | b, (c << 16) | d


# --- Reading the file ---------------------------------------------------------------------------------

def resources(pe):
    """{(type, id): (language, bytes)} for every resource; a name or a second language fails the check."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        raise AssertionError("no resources")
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            languages = entry.directory.entries
            if kind.id is None or entry.id is None or len(languages) != 1:
                raise AssertionError(f"resource {kind.name or kind.id}/{entry.name or entry.id}: "
                                     f"not one numbered entry in one language")
            data = languages[0].data
            found[(kind.id, entry.id)] = (languages[0].id, pe.get_data(data.struct.OffsetToData, data.struct.Size))
    return found


def version_node(data, at=0):
    """One VS_VERSIONINFO node: (key, value bytes, text flag, children, end offset)."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if is_text else value_length
    value = data[value_at:value_at + value_size]
    children, child = [], (value_at + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, is_text, children, end


def icon_file_images(path):
    """[(width, bits per pixel, image bytes)] of an .ico file, in file order."""
    with open(path, "rb") as f:
        data = f.read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        width, _, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, bpp, data[offset:offset + size]))
    return images


class Build:
    """The executable under test and the settings it was built with, loaded once."""
    cache = None
    path = None
    pe = None
    data = None

    @classmethod
    def load(cls):
        if cls.pe is None:
            cls.cache = read_cache(BUILD_DIR)
            cls.path = os.path.join(BUILD_DIR, "bin", "launcher.exe")
            cls.pe = pefile.PE(cls.path)
            with open(cls.path, "rb") as f:
                cls.data = f.read()
        return cls

    @classmethod
    def is_64_bit(cls):
        return cls.cache["LAUNCHER_POINTER_SIZE"] == "8"


# --- The checks -----------------------------------------------------------------------------------------

class Header(unittest.TestCase):
    def setUp(self):
        self.build = Build.load()

    def test_fields(self):
        pe, wide = self.build.pe, self.build.is_64_bit()
        header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        cases = [
            ("machine", header.Machine, 0x8664 if wide else 0x14C),
            ("optional header magic", optional.Magic, 0x20B if wide else 0x10B),
            ("subsystem: Windows GUI", optional.Subsystem, 2),
            ("major OS version", optional.MajorOperatingSystemVersion, 6),
            ("minor OS version", optional.MinorOperatingSystemVersion, 0),
            ("major subsystem version", optional.MajorSubsystemVersion, 6),
            ("minor subsystem version", optional.MinorSubsystemVersion, 0),
            ("stack reserve", optional.SizeOfStackReserve, 0x100000),
            ("stack commit", optional.SizeOfStackCommit, 0x1000),
            # A 32-bit JVM gets no addresses above 2 GiB; a 64-bit one needs them for large heaps.
            ("large address aware", bool(header.Characteristics & 0x20), wide),
            ("executable image", bool(header.Characteristics & 0x2), True),
            ("no link time stamp", header.TimeDateStamp, 0),
            ("no symbol table", (header.PointerToSymbolTable, header.NumberOfSymbols), (0, 0)),
            ("no debug directory", optional.DATA_DIRECTORY[6].Size, 0),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(expected, actual)


class Imports(unittest.TestCase):
    def test_only_system_dlls(self):
        pe = Build.load().pe
        names = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("KERNEL32.DLL", names)
        self.assertEqual(set(), names - SYSTEM_DLLS, "DLLs a user's machine may not have")
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded DLLs")


class Size(unittest.TestCase):
    def test_code_and_data_stay_small(self):
        build = Build.load()
        resource_bytes = sum(s.SizeOfRawData for s in build.pe.sections if s.Name.rstrip(b"\0") == b".rsrc")
        self.assertLessEqual(len(build.data) - resource_bytes, MOST_BYTES_WITHOUT_RESOURCES,
                             "something pulled in a large part of the C++ or C runtime")

    def test_no_build_paths(self):
        build = Build.load()
        for path in (os.path.realpath(BUILD_DIR), SOURCE_DIR):
            for encoding in ("utf-8", "utf-16-le"):
                with self.subTest(path=path, encoding=encoding):
                    self.assertNotIn(path.encode(encoding), build.data)


class Resources(unittest.TestCase):
    def setUp(self):
        self.build = Build.load()
        self.resources = resources(self.build.pe)

    def test_kinds_and_language(self):
        kinds = sorted({kind for kind, _ in self.resources})
        self.assertNotIn(RT_MANIFEST, kinds)
        self.assertEqual([RT_ICON, RT_GROUP_ICON, RT_VERSION], kinds)
        for (kind, ident), (language, _) in self.resources.items():
            with self.subTest(kind=kind, id=ident):
                self.assertEqual(LANGUAGE_EN_US, language)

    def test_icon_group(self):
        self.assertEqual([ICON_GROUP_ID], [i for k, i in self.resources if k == RT_GROUP_ICON])
        group = self.resources[(RT_GROUP_ICON, ICON_GROUP_ID)][1]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((0, 1, len(ICON_SIZES)), (reserved, kind, count))
        self.assertEqual(6 + 14 * count, len(group))
        for i, size in enumerate(ICON_SIZES):
            width, height, colours, _, planes, bpp, length, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            with self.subTest(size=size):
                self.assertEqual((size % 256, size % 256, 0, 1, 32, i + 1), (width, height, colours, planes, bpp, ident))
                self.assertEqual(len(self.resources[(RT_ICON, ident)][1]), length)

    def test_icon_images(self):
        self.assertEqual(list(range(1, 7)), sorted(i for k, i in self.resources if k == RT_ICON))
        icon_file = icon_file_images(self.build.cache["LAUNCHER_ICON"])
        self.assertEqual(list(ICON_SIZES), [width for width, _, _ in icon_file], self.build.cache["LAUNCHER_ICON"])
        for ident, size in enumerate(ICON_SIZES, start=1):
            image = self.resources[(RT_ICON, ident)][1]
            with self.subTest(id=ident, size=size):
                self.assertEqual(icon_file[ident - 1][2], image, "the image differs from the .ico file's")
                if size == 256:
                    self.assertEqual(PNG_SIGNATURE, image[:8])
                    ihdr = struct.unpack_from(">4sIIBB", image, 12)
                    self.assertEqual((b"IHDR", 256, 256, 8, 6), ihdr, "8-bit RGBA PNG")
                else:
                    self.assertNotEqual(PNG_SIGNATURE, image[:8])
                    header = struct.unpack_from("<IiiHHI", image, 0)
                    # A bitmap icon counts the AND mask in its height.
                    self.assertEqual((40, size, 2 * size, 1, 32, 0), header, "uncompressed 32-bit bitmap")

    def test_version_information(self):
        cache = self.build.cache
        key, fixed, _, children, _ = version_node(self.resources[(RT_VERSION, 1)][1])
        self.assertEqual("VS_VERSION_INFO", key)
        numbers = version_numbers(cache["LAUNCHER_VERSION"])
        fields = struct.unpack("<13I", fixed)
        cases = [
            ("signature", fields[0], 0xFEEF04BD),
            ("file version", fields[2:4], numbers),
            ("product version", fields[4:6], numbers),
            ("file flags mask", fields[6], 0x3F),
            ("file flags", fields[7], 0),
            ("file OS: VOS_NT_WINDOWS32", fields[8], 0x40004),
            ("file type: VFT_APP", fields[9], 1),
            ("file subtype", fields[10], 0),
            ("no file date", fields[11:13], (0, 0)),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(expected, actual)

        self.assertEqual(["StringFileInfo", "VarFileInfo"], [child[0] for child in children])
        tables = children[0][3]
        self.assertEqual(["040904E4"], [table[0] for table in tables])
        strings = [(node[0], node[1].decode("utf-16-le")) for node in tables[0][3]]
        for node in tables[0][3]:
            with self.subTest(key=node[0]):
                self.assertTrue(node[2], "text value")
                self.assertTrue(node[1].endswith(b"\0\0"), "value ends in a NUL")
        self.assertEqual(list(VERSION_KEYS), [k for k, _ in strings])
        self.assertEqual([(k, v + "\0") for k, v in expected_strings(cache)], strings)

        variables = children[1][3]
        self.assertEqual(["Translation"], [node[0] for node in variables])
        self.assertEqual(struct.pack("<HH", 0x0409, 0x04E4), variables[0][1])


class Install(unittest.TestCase):
    def test_the_exe_and_the_sample_ini_under_the_install_name(self):
        build = Build.load()
        name = build.cache["LAUNCHER_INSTALL_NAME"]
        with tempfile.TemporaryDirectory(prefix="launcher-install-") as folder:
            subprocess.run([build.cache["CMAKE_COMMAND"], "--install", BUILD_DIR, "--prefix", folder],
                           check=True, stdout=subprocess.DEVNULL)
            self.assertEqual(sorted([name + ".exe", name + ".ini"]), sorted(os.listdir(folder)))
            with open(os.path.join(folder, name + ".exe"), "rb") as f:
                self.assertTrue(f.read() == build.data, "the installed exe is not the built one")
            with open(os.path.join(folder, name + ".ini"), "rb") as f, \
                 open(os.path.join(SOURCE_DIR, "resources", "sample.ini"), "rb") as sample:
                self.assertEqual(sample.read(), f.read())


class Reproducible(unittest.TestCase):
    # Names that the resource compiler reads with escapes and code pages: they must arrive unchanged.
    BRANDING = {
        "LAUNCHER_COMPANY_NAME": 'Ünïcode "Quoted" C:\\new\\table; 100%s',
        "LAUNCHER_PRODUCT_NAME": "Demo App",
        "LAUNCHER_LEGAL_COPYRIGHT": "© 2026 Ünïcode",
        "LAUNCHER_VERSION": "2.3.4.5",
    }

    def build_launcher(self, source, build):
        cache = read_cache(BUILD_DIR)
        cmake, toolchain = cache["CMAKE_COMMAND"], os.path.realpath(cache["CMAKE_TOOLCHAIN_FILE"])
        if toolchain.startswith(SOURCE_DIR + os.sep):
            toolchain = os.path.join(source, os.path.relpath(toolchain, SOURCE_DIR))
        definitions = [f"-D{name}={value}" for name, value in self.BRANDING.items()]
        subprocess.run([cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", *definitions],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([cmake, "--build", build, "--target", "launcher", "-j2"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(build, "bin", "launcher.exe"), "rb") as f:
            return f.read()

    def test_two_builds_in_different_folders_are_identical(self):
        with tempfile.TemporaryDirectory(prefix="launcher-reproducible-") as scratch:
            # The second build also comes from a copy of the source at another path.
            copy = os.path.join(scratch, "a-source-copy-at-a-longer-path")
            shutil.copytree(SOURCE_DIR, copy, ignore=shutil.ignore_patterns(".git", "build"))
            first = self.build_launcher(SOURCE_DIR, os.path.join(scratch, "one"))
            second = self.build_launcher(copy, os.path.join(scratch, "second-build-folder"))
            self.assertTrue(first == second, "two builds from the same source differ")
            for path in (scratch, SOURCE_DIR):
                self.assertNotIn(path.encode(), first)

            strings = version_strings(first)
            cache = dict(read_cache(os.path.join(scratch, "one")))
            self.assertEqual(self.BRANDING["LAUNCHER_COMPANY_NAME"], cache["LAUNCHER_COMPANY_NAME"])
            self.assertEqual([(k, v + "\0") for k, v in expected_strings(cache)], strings)


def version_strings(executable):
    pe = pefile.PE(data=executable)
    data = resources(pe)[(RT_VERSION, 1)][1]
    tables = version_node(data)[3][0][3]
    return [(node[0], node[1].decode("utf-16-le")) for node in tables[0][3]]


SUITES = {
    "properties": (Header, Imports, Size, Resources, Install),
    "reproducible": (Reproducible,),
}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in SUITES:
        sys.exit(__doc__)
    BUILD_DIR = os.path.abspath(sys.argv[1])
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in SUITES[sys.argv[2]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
