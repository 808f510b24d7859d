"""Checks a Windows launcher build's executable as a packager ships it.

    check_exe.py BUILD_DIR properties     header, imports, resources, size, install layout and zip of
                                          BUILD_DIR/bin/launcher.exe and launcher-console.exe, and
                                          the install and zip of the GUI exe, the console one or both
    check_exe.py BUILD_DIR reproducible   two fresh builds from the same source, in different folders,
                                          give identical bytes
    check_exe.py BUILD_DIR signed         two fresh builds with the sample manifest, signed at install
                                          with a throwaway certificate: the signature, the checks of
                                          "properties" on the signed exe, failed signing, the zip, and a
                                          start under the Wine bench of BUILD_DIR (tests/wine/setup.sh)
    check_exe.py BUILD_DIR application    a fresh build with a vendor's .ini and application folder
                                          (the bench's stand-in VM under jre\\bin\\server): its zip,
                                          the unpacked exe started on the Wine bench, and the configure
                                          step failing without the folder
    check_exe.py BUILD_DIR icon           resources/make-icon.sh on an SVG and a PNG (ImageMagick and
                                          librsvg2-bin: scripts/install-deps.sh extra)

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
import zlib

import pefile

BUILD_DIR = ""
SOURCE_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANGUAGE_EN_US = 1033
ICON_GROUP_ID = 2009
ICON_SIZES = (256, 128, 64, 48, 32, 16)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Every Windows since XP has these; anything else would have to ship beside the executable.
SYSTEM_DLLS = {"KERNEL32.DLL", "USER32.DLL", "SHELL32.DLL", "MSVCRT.DLL", "ADVAPI32.DLL"}
VERSION_KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                "OriginalFilename", "ProductName", "ProductVersion")
# The launcher's own code, the C runtime's start-up and mingw-w64's C99 printf (for the formats of
# what the VM prints) come to about 199 KiB in the 32-bit exe and 233 KiB in the 64-bit one; the C++
# runtime's exception machinery adds some 45 KiB (one std::function brought it in), iostreams several
# hundred.
MOST_BYTES_WITHOUT_RESOURCES = 240 * 1024
# Where Windows looks for each part of an application manifest: an element in another namespace is
# passed over without a word.
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
SAMPLE_MANIFEST = os.path.join(SOURCE_DIR, "resources", "sample.manifest")
# Authenticode: a WIN_CERTIFICATE of revision 2.0 holding PKCS#7 signed data.
WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0200, 0x0002
SHA256_OID = bytes.fromhex("0609608648016503040201")
SHA1_OID = bytes.fromhex("06052b0e03021a")
SPC_SP_OPUS_INFO_OID = bytes.fromhex("060a2b06010401823702010c")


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


def zip_stem(cache):
    """<install name>-<version>-win32 (or -win64): the zip's name and the folder inside it."""
    system = "win64" if cache["LAUNCHER_POINTER_SIZE"] == "8" else "win32"
    # Named after the GUI exe, or the console one when only that ships.
    name = cache["LAUNCHER_INSTALL_NAME"] or cache.get("LAUNCHER_CONSOLE_INSTALL_NAME", "")
    return "%s-%s-%s" % (name, cache["LAUNCHER_VERSION"], system)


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


def without_signature(data):
    """The exe as it was before signing: the certificate table at its end cut off, and the header
    fields signing sets (the checksum and the table's directory entry) zeroed."""
    pe = pefile.PE(data=data, fast_load=True)
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    end = len(data)
    if table.Size:
        if table.VirtualAddress + table.Size != len(data):
            raise AssertionError("the certificate table is not at the end of the file")
        end = table.VirtualAddress
    out = bytearray(data[:end])
    checksum = pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    out[checksum:checksum + 4] = bytes(4)
    entry = table.get_field_absolute_offset("VirtualAddress")
    out[entry:entry + 8] = bytes(8)
    return bytes(out)


def certificate_table(data):
    """(revision, type, content) of the one WIN_CERTIFICATE of a signed exe."""
    pe = pefile.PE(data=data, fast_load=True)
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    if not table.Size:
        raise AssertionError("not signed")
    length, revision, kind = struct.unpack_from("<IHH", data, table.VirtualAddress)
    # Entries are padded to 8 bytes; one entry fills the table.
    if (length + 7) & ~7 != table.Size:
        raise AssertionError("the certificate table holds more than one entry")
    return revision, kind, data[table.VirtualAddress + 8:table.VirtualAddress + length]


class Build:
    """The executable under test and the settings it was built with, loaded once: the build's own
    bin/launcher.exe, unless main() hands over another (the signed suite's installed exe)."""
    EXE = "launcher.exe"
    SUBSYSTEM = 2  # Windows GUI
    source = None  # () -> (build folder, exe path)
    build_dir = None
    cache = None
    path = None
    pe = None
    data = None

    @classmethod
    def load(cls):
        if cls.pe is None:
            if cls.source:
                cls.build_dir, cls.path = cls.source()
            else:
                cls.build_dir, cls.path = BUILD_DIR, os.path.join(BUILD_DIR, "bin", cls.EXE)
            cls.cache = read_cache(cls.build_dir)
            cls.pe = pefile.PE(cls.path)
            with open(cls.path, "rb") as f:
                cls.data = f.read()
        return cls

    @classmethod
    def is_64_bit(cls):
        return cls.cache["LAUNCHER_POINTER_SIZE"] == "8"


class ConsoleBuild(Build):
    """The same for the console executable."""
    EXE = "launcher-console.exe"
    SUBSYSTEM = 3  # Windows console
    source = None
    build_dir = None
    cache = None
    path = None
    pe = None
    data = None


# --- The checks -----------------------------------------------------------------------------------------

class Header(unittest.TestCase):
    BUILD = Build

    def setUp(self):
        self.build = self.BUILD.load()

    def test_fields(self):
        pe, wide = self.build.pe, self.build.is_64_bit()
        header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
        cases = [
            ("machine", header.Machine, 0x8664 if wide else 0x14C),
            ("optional header magic", optional.Magic, 0x20B if wide else 0x10B),
            ("subsystem", optional.Subsystem, self.build.SUBSYSTEM),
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
    BUILD = Build

    def test_only_system_dlls(self):
        pe = self.BUILD.load().pe
        names = {entry.dll.decode().upper() for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("KERNEL32.DLL", names)
        self.assertEqual(set(), names - SYSTEM_DLLS, "DLLs a user's machine may not have")
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded DLLs")


class Size(unittest.TestCase):
    BUILD = Build

    def test_code_and_data_stay_small(self):
        build = self.BUILD.load()
        resource_bytes = sum(s.SizeOfRawData for s in build.pe.sections if s.Name.rstrip(b"\0") == b".rsrc")
        self.assertLessEqual(len(build.data) - resource_bytes, MOST_BYTES_WITHOUT_RESOURCES,
                             "something pulled in a large part of the C++ or C runtime")

    def test_no_build_paths(self):
        build = self.BUILD.load()
        for path in (os.path.realpath(build.build_dir), SOURCE_DIR):
            for encoding in ("utf-8", "utf-16-le"):
                with self.subTest(path=path, encoding=encoding):
                    self.assertNotIn(path.encode(encoding), build.data)


class Resources(unittest.TestCase):
    BUILD = Build

    def setUp(self):
        self.build = self.BUILD.load()
        self.resources = resources(self.build.pe)

    def test_kinds_and_language(self):
        kinds = sorted({kind for kind, _ in self.resources})
        if self.build.cache["LAUNCHER_MANIFEST"]:
            self.assertEqual([RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST], kinds)
        else:
            self.assertNotIn(RT_MANIFEST, kinds)
            self.assertEqual([RT_ICON, RT_GROUP_ICON, RT_VERSION], kinds)
        for (kind, ident), (language, _) in self.resources.items():
            with self.subTest(kind=kind, id=ident):
                self.assertEqual(LANGUAGE_EN_US, language)

    def test_manifest(self):
        manifest = self.build.cache["LAUNCHER_MANIFEST"]
        found = [i for k, i in self.resources if k == RT_MANIFEST]
        if not manifest:
            self.assertEqual([], found, "a manifest, though LAUNCHER_MANIFEST is empty")
            return
        # The loader reads the manifest with ID 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID) and no other.
        self.assertEqual([1], found)
        embedded = self.resources[(RT_MANIFEST, 1)][1]
        with open(manifest, "rb") as f:
            self.assertEqual(f.read(), embedded, "the embedded manifest differs from " + manifest)
        self.assertEqual(ASM_V1 + "assembly", ElementTree.fromstring(embedded).tag)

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


class ConsoleHeader(Header):
    BUILD = ConsoleBuild


class ConsoleImports(Imports):
    BUILD = ConsoleBuild


class ConsoleSize(Size):
    BUILD = ConsoleBuild


class ConsoleResources(Resources):
    BUILD = ConsoleBuild


class SampleManifest(unittest.TestCase):
    """resources/sample.manifest parses, and each setting sits where Windows looks for it."""

    def setUp(self):
        self.root = ElementTree.parse(SAMPLE_MANIFEST).getroot()

    def test_settings(self):
        level = self.root.find(ASM_V3 + "trustInfo/" + ASM_V3 + "security/" + ASM_V3 + "requestedPrivileges/"
                               + ASM_V3 + "requestedExecutionLevel")
        settings = self.root.find(ASM_V3 + "application/" + ASM_V3 + "windowsSettings")
        text = lambda path: None if settings is None or settings.find(path) is None else settings.find(path).text
        cases = [
            ("root element", (self.root.tag, self.root.get("manifestVersion")), (ASM_V1 + "assembly", "1.0")),
            ("execution level", None if level is None else (level.get("level"), level.get("uiAccess")),
             ("asInvoker", "false")),
            # What the JDK's java.manifest declares: per-monitor where Windows offers it.
            ("DPI awareness until Windows 10 1607", text(SETTINGS_2005 + "dpiAware"), "true/PM"),
            ("DPI awareness from Windows 10 1607", text(SETTINGS_2016 + "dpiAwareness"),
             "PerMonitorV2, PerMonitor, system"),
            ("long paths", text(SETTINGS_2016 + "longPathAware"), "true"),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(expected, actual)

    def test_supported_systems(self):
        found = [e.get("Id") for e in self.root.findall(COMPATIBILITY + "compatibility/" + COMPATIBILITY
                                                         + "application/" + COMPATIBILITY + "supportedOS")]
        self.assertEqual(sorted(SUPPORTED_OS), sorted(found))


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

    def test_zip_holds_the_install_tree(self):
        build = Build.load()
        with tempfile.TemporaryDirectory(prefix="launcher-zip-") as folder:
            members = make_zip(BUILD_DIR, folder)
            name = build.cache["LAUNCHER_INSTALL_NAME"]
            stem = zip_stem(build.cache)
            self.assertEqual(sorted([stem + "/" + name + ".exe", stem + "/" + name + ".ini"]), sorted(members))
            self.assertTrue(members[stem + "/" + name + ".exe"] == build.data, "the zipped exe is not the built one")
            with open(os.path.join(SOURCE_DIR, "resources", "sample.ini"), "rb") as sample:
                self.assertEqual(sample.read(), members[stem + "/" + name + ".ini"])


class InstallChoices(unittest.TestCase):
    """The GUI exe, the console exe or both, each under its own name with its own .ini, in the install
    and the zip: the source configured with a vendor's names, BUILD_DIR's two executables standing in
    for a build of its own."""

    def configure(self, folder, settings):
        cache = read_cache(BUILD_DIR)
        definitions = [f"-D{name}={value}" for name, value in settings.items()]
        return subprocess.run([cache["CMAKE_COMMAND"], "-S", SOURCE_DIR, "-B", os.path.join(folder, "build"),
                               "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_TOOLCHAIN_FILE=" + cache["CMAKE_TOOLCHAIN_FILE"],
                               "-DWINE_BENCH_DIR=" + cache["WINE_BENCH_DIR"], "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON",
                               *definitions], capture_output=True, text=True)

    def test_what_ships(self):
        gui, console = (read_bytes(os.path.join(BUILD_DIR, "bin", name)) for name in (Build.EXE, ConsoleBuild.EXE))
        sample = read_bytes(os.path.join(SOURCE_DIR, "resources", "sample.ini"))
        gui_ini, console_ini = b"Main-Class=com.example.Desktop\r\n", b"Main-Class=com.example.Tool\r\n"
        cases = [
            # (name, settings, {installed file: bytes})
            ("the GUI exe, as by default", {}, {"launcher.exe": gui, "launcher.ini": sample}),
            ("the console exe alone", {"LAUNCHER_INSTALL_NAME": "", "LAUNCHER_CONSOLE_INSTALL_NAME": "convert"},
             {"convert.exe": console, "convert.ini": sample}),
            ("both, each with its .ini",
             {"LAUNCHER_INSTALL_NAME": "MyApp", "LAUNCHER_CONSOLE_INSTALL_NAME": "myapp-cli",
              "LAUNCHER_APP_INI": "gui.ini", "LAUNCHER_CONSOLE_APP_INI": "console.ini"},
             {"MyApp.exe": gui, "MyApp.ini": gui_ini, "myapp-cli.exe": console, "myapp-cli.ini": console_ini}),
            ("both, the console one with the GUI one's .ini",
             {"LAUNCHER_INSTALL_NAME": "MyApp", "LAUNCHER_CONSOLE_INSTALL_NAME": "myapp-cli", "LAUNCHER_APP_INI": "gui.ini"},
             {"MyApp.exe": gui, "MyApp.ini": gui_ini, "myapp-cli.exe": console, "myapp-cli.ini": gui_ini}),
        ]
        for name, settings, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="launcher-choice-") as folder:
                write_bytes(os.path.join(folder, "gui.ini"), gui_ini)
                write_bytes(os.path.join(folder, "console.ini"), console_ini)
                settings = {key: os.path.join(folder, value) if key.endswith("_INI") else value
                            for key, value in settings.items()}
                configured = self.configure(folder, settings)
                self.assertEqual(0, configured.returncode, configured.stderr)
                build = os.path.join(folder, "build")
                for exe, data in ((Build.EXE, gui), (ConsoleBuild.EXE, console)):
                    write_bytes(os.path.join(build, "bin", exe), data)
                package = os.path.join(folder, "package")
                subprocess.run([read_cache(build)["CMAKE_COMMAND"], "--install", build, "--prefix", package],
                               check=True, stdout=subprocess.DEVNULL)
                self.assertEqual(sorted(expected), sorted(os.listdir(package)))
                for file, data in expected.items():
                    self.assertTrue(read_bytes(os.path.join(package, file)) == data, file)
                stem = zip_stem(read_cache(build))
                members = make_zip(build, os.path.join(folder, "zip"))
                self.assertEqual(sorted(stem + "/" + file for file in expected), sorted(members))
                for file, data in expected.items():
                    self.assertTrue(members[stem + "/" + file] == data, file)

    def test_names_that_cannot_ship(self):
        cases = [
            ("no exe", {"LAUNCHER_INSTALL_NAME": "", "LAUNCHER_CONSOLE_INSTALL_NAME": ""},
             "name at least one executable to ship"),
            # Windows names are the same whatever their case: both would read one .ini.
            ("one name twice", {"LAUNCHER_INSTALL_NAME": "MyApp", "LAUNCHER_CONSOLE_INSTALL_NAME": "myapp"},
             "each executable needs a name of its own"),
            ("a missing console .ini", {"LAUNCHER_CONSOLE_INSTALL_NAME": "tool", "LAUNCHER_CONSOLE_APP_INI": "/nonexistent.ini"},
             "LAUNCHER_CONSOLE_APP_INI: no such file /nonexistent.ini"),
        ]
        for name, settings, said in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="launcher-choice-") as folder:
                configured = self.configure(folder, settings)
                self.assertNotEqual(0, configured.returncode)
                self.assertIn(said, " ".join(configured.stderr.split()))


def make_zip(build_dir, folder, env=None):
    """Runs cpack on a build, writing into folder; {name: bytes} of the files in the zip it names."""
    cache = read_cache(build_dir)
    subprocess.run([cache["CMAKE_CPACK_COMMAND"], "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                    "-B", folder], check=True, stdout=subprocess.DEVNULL, env=env)
    with zipfile.ZipFile(os.path.join(folder, zip_stem(cache) + ".zip")) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}


class Reproducible(unittest.TestCase):
    # Names that the resource compiler reads with escapes and code pages: they must arrive unchanged.
    BRANDING = {
        "LAUNCHER_COMPANY_NAME": 'Ünïcode "Quoted" C:\\new\\table; 100%s',
        "LAUNCHER_PRODUCT_NAME": "Demo App",
        "LAUNCHER_LEGAL_COPYRIGHT": "© 2026 Ünïcode",
        "LAUNCHER_VERSION": "2.3.4.5",
    }

    def build_launcher(self, source, build):
        return build_launcher(source, build, self.BRANDING)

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


def build_launcher(source, build, settings):
    """Configures a build of source in the folder build, for BUILD_DIR's target, with the cache
    settings given; builds the launcher and returns its bytes."""
    cache = read_cache(BUILD_DIR)
    cmake, toolchain = cache["CMAKE_COMMAND"], os.path.realpath(cache["CMAKE_TOOLCHAIN_FILE"])
    if toolchain.startswith(SOURCE_DIR + os.sep):
        toolchain = os.path.join(source, os.path.relpath(toolchain, SOURCE_DIR))
    definitions = [f"-D{name}={value}" for name, value in settings.items()]
    subprocess.run([cmake, "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", *definitions],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([cmake, "--build", build, "--target", "launcher", "launcher_console", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(build, "bin", "launcher.exe"), "rb") as f:
        return f.read()


# --- Signed builds ----------------------------------------------------------------------------------------

# Characters a shell would act on: signing fails unless the password reaches osslsigncode as it is.
SIGN_PASSWORD = 'pa$$ "word" \\ `true`; $(true) \' %s'


def signing_env(password):
    return dict(os.environ, LAUNCHER_SIGN_PASSWORD=password)


def make_certificates(folder):
    """Writes a throwaway CA (ca.pem), a code-signing certificate it issued with its key
    (signer.p12, protected by SIGN_PASSWORD), and an unrelated CA (other-ca.pem) into folder."""
    def openssl(*args, env=None):
        subprocess.run(["openssl", *args], cwd=folder, env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem",
                "-days", "2", "-subj", "/CN=Throwaway " + ca, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign")
    with open(os.path.join(folder, "signer.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Throwaway signer")
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "signer.ext", "-out", "signer.pem")
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-out", "signer.p12",
            "-passout", "env:P12_PASSWORD", env=dict(os.environ, P12_PASSWORD=SIGN_PASSWORD))


class Scratch:
    """A folder that a class of the suite makes once, for every check that needs it, and removes at the end."""
    scratch = None

    @classmethod
    def file(cls, *parts):
        return os.path.join(cls.scratch, *parts)

    @classmethod
    def remove(cls):
        if cls.scratch:
            shutil.rmtree(cls.scratch, ignore_errors=True)


class SignedBuilds(Scratch):
    """Two builds with the sample manifest, from the source and from a copy of it at another path,
    each installed into its package folder and signed there with a throwaway certificate. Made
    once, for all the checks of the signed suite."""
    BRANDING = {"LAUNCHER_PRODUCT_NAME": "Signed Demo", "LAUNCHER_INSTALL_NAME": "signed-demo",
                "LAUNCHER_CONSOLE_INSTALL_NAME": "signed-demo-cli", "LAUNCHER_VERSION": "3.1.4.1"}
    scratch = None
    builds = ()

    @classmethod
    def get(cls):
        if cls.scratch is None:
            cls.scratch = tempfile.mkdtemp(prefix="launcher-signed-")
            make_certificates(cls.scratch)
            copy = cls.file("a-source-copy-at-a-longer-path")
            shutil.copytree(SOURCE_DIR, copy, ignore=shutil.ignore_patterns(".git", "build"))
            cls.builds = (cls.file("one"), cls.file("second-build-folder"))
            for source, build in ((SOURCE_DIR, cls.builds[0]), (copy, cls.builds[1])):
                settings = dict(cls.BRANDING, LAUNCHER_SIGN_PKCS12=cls.file("signer.p12"),
                                LAUNCHER_MANIFEST=os.path.join(source, "resources", "sample.manifest"),
                                # Or else cpack would first build everything, the Wine bench too.
                                CMAKE_SKIP_INSTALL_ALL_DEPENDENCY="ON")
                build_launcher(source, build, settings)
                subprocess.run([read_cache(build)["CMAKE_COMMAND"], "--install", build], check=True,
                               stdout=subprocess.DEVNULL, env=signing_env(SIGN_PASSWORD))
        return cls

    @classmethod
    def installed(cls, build, name="LAUNCHER_INSTALL_NAME"):
        return os.path.join(build, "package", cls.BRANDING[name] + ".exe")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def verify(path, ca):
    """osslsigncode's verdict on a signed file against a CA: (status, what it said)."""
    done = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


class Signature(unittest.TestCase):
    """What the install step adds: an Authenticode signature and nothing else, or no exe at all."""

    @classmethod
    def setUpClass(cls):
        cls.signed = SignedBuilds.get()

    def test_verifies_against_the_issuing_ca_only(self):
        cases = [("the issuing CA", "ca.pem", True), ("another CA", "other-ca.pem", False)]
        for build in self.signed.builds:
            for name, ca, verifies in cases:
                with self.subTest(name, build=build):
                    status, said = verify(self.signed.installed(build), self.signed.file(ca))
                    self.assertEqual(verifies, status == 0, said)

    def test_sha256_with_the_product_name(self):
        revision, kind, signature = certificate_table(read_bytes(self.signed.installed(self.signed.builds[0])))
        self.assertEqual((WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA), (revision, kind))
        self.assertIn(SHA256_OID, signature)
        self.assertNotIn(SHA1_OID, signature)
        # The description, in the SpcSpOpusInfo attribute, is an SpcString: ASCII or big-endian UTF-16.
        opus = signature.find(SPC_SP_OPUS_INFO_OID)
        self.assertNotEqual(-1, opus, "no description")
        product = SignedBuilds.BRANDING["LAUNCHER_PRODUCT_NAME"]
        after = signature[opus:opus + 64]
        self.assertTrue(product.encode("ascii") in after or product.encode("utf-16-be") in after, after)

    def test_only_the_signature_differs(self):
        for name, exe in (("LAUNCHER_INSTALL_NAME", Build.EXE), ("LAUNCHER_CONSOLE_INSTALL_NAME", ConsoleBuild.EXE)):
            unsigned = []
            for build in self.signed.builds:
                with self.subTest(exe, build=build):
                    signed = read_bytes(self.signed.installed(build, name))
                    built = read_bytes(os.path.join(build, "bin", exe))
                    self.assertTrue(without_signature(signed) == without_signature(built),
                                    "signing changed more than the signature")
                    unsigned.append(without_signature(signed))
                    status, said = verify(self.signed.installed(build, name), self.signed.file("ca.pem"))
                    self.assertEqual(0, status, said)
            self.assertTrue(unsigned[0] == unsigned[1], "two signed builds differ outside the signature")

    def test_failed_signing_leaves_no_exe(self):
        build = self.signed.builds[1]
        cmake = read_cache(build)["CMAKE_COMMAND"]
        configure = lambda pkcs12: subprocess.run([cmake, "-DLAUNCHER_SIGN_PKCS12=" + pkcs12, build],
                                                  check=True, stdout=subprocess.DEVNULL)
        cases = [
            # (name, password, PKCS#12 file, osslsigncode's reason)
            ("wrong password", "not the password", "signer.p12", "mac verify failure"),
            ("no password", "", "signer.p12", "mac verify failure"),
            ("no such file", SIGN_PASSWORD, "missing.p12", "No such file or directory"),
            ("not a PKCS#12 file", SIGN_PASSWORD, "ca.pem", "wrong tag"),
        ]
        try:
            for name, password, pkcs12, reason in cases:
                with self.subTest(name), tempfile.TemporaryDirectory(dir=self.signed.scratch) as folder:
                    configure(self.signed.file(pkcs12))
                    done = subprocess.run([cmake, "--install", build, "--prefix", folder], env=signing_env(password),
                                          capture_output=True, text=True)
                    self.assertNotEqual(0, done.returncode, done.stdout)
                    # CMake wraps the message's lines.
                    self.assertIn(reason, " ".join(done.stderr.split()))
                    self.assertEqual(sorted(SignedBuilds.BRANDING[n] + ".ini" for n in
                                            ("LAUNCHER_INSTALL_NAME", "LAUNCHER_CONSOLE_INSTALL_NAME")),
                                     sorted(os.listdir(folder)))
        finally:
            configure(self.signed.file("signer.p12"))

    def test_no_password_left_behind(self):
        secret = SIGN_PASSWORD.encode()
        for build in self.signed.builds:
            for folder, _, files in os.walk(build):
                for name in files:
                    path = os.path.join(folder, name)
                    if not os.path.islink(path):
                        self.assertNotIn(secret, read_bytes(path), path)

    def test_zip_holds_the_signed_exe(self):
        build = self.signed.builds[0]
        cache = read_cache(build)
        stem, name = zip_stem(cache), cache["LAUNCHER_INSTALL_NAME"]
        console = cache["LAUNCHER_CONSOLE_INSTALL_NAME"]
        with tempfile.TemporaryDirectory(dir=self.signed.scratch) as folder:
            members = make_zip(build, folder, env=signing_env(SIGN_PASSWORD))
            self.assertEqual(sorted(stem + "/" + n for n in (name + ".exe", name + ".ini", console + ".exe", console + ".ini")),
                             sorted(members))
            zipped_console = os.path.join(folder, "zipped-console.exe")
            write_bytes(zipped_console, members[stem + "/" + console + ".exe"])
            status, said = verify(zipped_console, self.signed.file("ca.pem"))
            self.assertEqual(0, status, said)
            exe = os.path.join(folder, "zipped.exe")
            with open(exe, "wb") as f:
                f.write(members[stem + "/" + name + ".exe"])
            status, said = verify(exe, self.signed.file("ca.pem"))
            self.assertEqual(0, status, said)
            built = read_bytes(os.path.join(build, "bin", "launcher.exe"))
            self.assertTrue(without_signature(read_bytes(exe)) == without_signature(built))
            self.assertEqual(read_bytes(os.path.join(SOURCE_DIR, "resources", "sample.ini")),
                             members[stem + "/" + name + ".ini"])

    def test_wine_runs_it_under_its_manifest(self):
        """The Wine bench of BUILD_DIR starts the signed exe, and the process has the sample manifest's
        settings."""
        bench = os.path.join(BUILD_DIR, "tests", "wine")
        done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tests", "wine", "wine_bench.py"),
                               "--bench-dir", read_cache(BUILD_DIR)["WINE_BENCH_DIR"],
                               "--launcher", self.signed.installed(self.signed.builds[0]),
                               "--runbox", os.path.join(bench, "runbox.exe"),
                               "--standin-dir", os.path.join(bench, "standin"),
                               "--manifest", SAMPLE_MANIFEST,
                               "Launch.test_manifest", "Launch.test_launch_sequence"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(0, done.returncode, done.stdout)


# --- The application folder -----------------------------------------------------------------------------

class ApplicationBuild(Scratch):
    """A build with a vendor's .ini and application folder (lib\\ with two jars, jre\\bin\\server with the
    stand-in VM library of BUILD_DIR's Wine bench), and its zip. Made once, for all the checks of the
    application suite."""
    BRANDING = {"LAUNCHER_INSTALL_NAME": "myapp", "LAUNCHER_CONSOLE_INSTALL_NAME": "myapp-cli",
                "LAUNCHER_VERSION": "4.0.0.2"}
    INI = ("Vm=jre\\\\bin\\\\\r\n"
           "Class-Path=lib\\app.jar;\r\n"
           "Class-Path=lib\\util.jar\r\n"
           "Main-Class=com.example.app.Main\r\n").encode()
    # Each file of the folder: (path in the folder, bytes); the VM library comes from the bench.
    JARS = (("lib/app.jar", b"stands for the application's classes"), ("lib/util.jar", b"and for a library's"))
    scratch = None
    build = None
    members = None

    @classmethod
    def get(cls):
        if cls.scratch is None:
            cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="launcher-application-"))
            app = cls.file("vendor", "app")
            for name, data in cls.JARS:
                write_bytes(os.path.join(app, name), data)
            write_bytes(os.path.join(app, "jre", "bin", "server", "jvm.dll"), read_bytes(cls.vm_library()))
            write_bytes(cls.file("vendor", "myapp.ini"), cls.INI)
            cls.build = cls.file("build")
            build_launcher(SOURCE_DIR, cls.build, dict(cls.BRANDING, LAUNCHER_APP_DIR=app,
                                                       LAUNCHER_APP_INI=cls.file("vendor", "myapp.ini"),
                                                       CMAKE_SKIP_INSTALL_ALL_DEPENDENCY="ON"))
            cls.members = make_zip(cls.build, cls.file("zip"))
        return cls

    @classmethod
    def vm_library(cls):
        arch = "x86_64" if read_cache(BUILD_DIR)["LAUNCHER_POINTER_SIZE"] == "8" else "i686"
        return os.path.join(BUILD_DIR, "tests", "wine", "standin", arch, "jvm.dll")


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Application(unittest.TestCase):
    """The zip of a build with LAUNCHER_APP_INI and LAUNCHER_APP_DIR is the application a user unpacks."""

    @classmethod
    def setUpClass(cls):
        cls.shipped = ApplicationBuild.get()
        cls.stem = zip_stem(read_cache(cls.shipped.build))

    def test_zip_holds_the_exe_the_ini_and_the_folder(self):
        name = ApplicationBuild.BRANDING["LAUNCHER_INSTALL_NAME"]
        console = ApplicationBuild.BRANDING["LAUNCHER_CONSOLE_INSTALL_NAME"]
        expected = {name + ".exe": read_bytes(os.path.join(self.shipped.build, "bin", "launcher.exe")),
                    name + ".ini": ApplicationBuild.INI,
                    console + ".exe": read_bytes(os.path.join(self.shipped.build, "bin", "launcher-console.exe")),
                    console + ".ini": ApplicationBuild.INI,
                    "jre/bin/server/jvm.dll": read_bytes(ApplicationBuild.vm_library())}
        expected.update(ApplicationBuild.JARS)
        expected = {self.stem + "/" + path: data for path, data in expected.items()}
        self.assertEqual(sorted(expected), sorted(self.shipped.members))
        for path in sorted(expected):
            with self.subTest(path):
                self.assertTrue(expected[path] == self.shipped.members[path], "differs from the file put in")

    def test_the_unpacked_exe_starts_under_wine(self):
        """Unpacked elsewhere and started from another folder, the exe loads the VM library of its own
        jre folder and hands it the .ini's class path and its arguments."""
        sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wine"))
        import wine_bench
        wine_bench.CONFIG["runbox"] = os.path.join(BUILD_DIR, "tests", "wine", "runbox.exe")
        unpacked, start = self.shipped.file("Program Files"), self.shipped.file("Desktop")
        os.makedirs(start)
        with zipfile.ZipFile(os.path.join(self.shipped.file("zip"), self.stem + ".zip")) as archive:
            archive.extractall(unpacked)
        folder = os.path.join(unpacked, self.stem)
        log = self.shipped.file("standin.log")
        console_log = self.shipped.file("console.log")
        wine = wine_bench.Wine(read_cache(BUILD_DIR)["WINE_BENCH_DIR"])
        try:
            result = wine.run(os.path.join(folder, ApplicationBuild.BRANDING["LAUNCHER_INSTALL_NAME"] + ".exe"),
                              ["one", "two words"], cwd=start, env={"STANDIN_JVM_LOG": wine_bench.winpath(log)})
            # The console exe that the same install checked: the caller's streams and status.
            console_exe = os.path.join(folder, ApplicationBuild.BRANDING["LAUNCHER_CONSOLE_INSTALL_NAME"] + ".exe")
            console = subprocess.run(
                [wine.wine, console_exe, "x"], cwd=start, capture_output=True, timeout=120,
                env=dict(wine.env, STANDIN_JVM_LOG=wine_bench.winpath(console_log), STANDIN_JVM_STDOUT="from main",
                         STANDIN_JVM_EXIT="42"))
        finally:
            wine.close()
        self.assertEqual((42, b"from main\r\n", b""), (console.returncode, console.stdout, console.stderr))
        self.assertEqual([b"x"], [r[2] for r in wine_bench.read_log(console_log) if r.name == "main-arg"])
        self.assertEqual((0, [], False), (result.exit_code, result.dialogs, result.timed_out), result.describe())
        records = wine_bench.read_log(log)
        fields = lambda name: [list(record[1:]) for record in records if record.name == name]
        cases = [
            ("the VM library of the unpacked folder", fields("load"),
             [[wine_bench.winpath(os.path.join(folder, "jre", "bin", "server", "jvm.dll")).encode()]]),
            ("options", [field[1] for field in fields("option")],
             [b"-Duser.start.dir=" + wine_bench.winpath(start).encode(),
              b"-Djava.class.path=lib\\app.jar;lib\\util.jar",
              b"-Dsun.java.command=com.example.app.Main one two words",
              b"-Djpackage.app-path=" + wine_bench.winpath(os.path.join(
                  folder, ApplicationBuild.BRANDING["LAUNCHER_INSTALL_NAME"] + ".exe")).encode()]),
            ("working directory", fields("cwd"), [[wine_bench.winpath(folder).encode()]]),
            ("main class", [field[:2] for field in fields("GetStaticMethodID")], [[b"com/example/app/Main", b"main"]]),
            ("arguments", [field[1] for field in fields("main-arg")], [b"one", b"two words"]),
        ]
        for name, actual, expected in cases:
            with self.subTest(name):
                self.assertEqual(expected, actual)

    def test_the_install_refuses_a_folder_that_cannot_start(self):
        """What the .ini names is checked against the folder as installed, by the launcher's own readers
        built for this machine."""
        cmake = read_cache(self.shipped.build)["CMAKE_COMMAND"]
        ini = self.shipped.file("vendor", "myapp.ini")
        other_arch = "i686" if "x86_64" in ApplicationBuild.vm_library() else "x86_64"
        other = os.path.join(os.path.dirname(ApplicationBuild.vm_library()), "..", other_arch, "jvm.dll")
        # The runtime's machine, then the launcher's.
        machines = ("x86", "x86-64") if other_arch == "i686" else ("x86-64", "x86")
        def folder(name, runtime=ApplicationBuild.vm_library(), jars=ApplicationBuild.JARS):
            made = self.shipped.file("variants", name)
            for path, data in jars:
                write_bytes(os.path.join(made, path), data)
            if runtime:
                write_bytes(os.path.join(made, "jre", "bin", "server", "jvm.dll"), read_bytes(runtime))
            os.makedirs(made, exist_ok=True)
            return made
        cases = [
            # (name, the folder, what the install's message holds; None when it installs)
            ("no runtime", folder("no-runtime", runtime=None), {},
             ini + " line 1: Vm=jre\\\\bin\\\\: the folder jre/bin is not in the application folder"),
            ("a runtime of the other machine", folder("other-machine", runtime=other), {},
             ini + " line 1: Vm=jre\\\\bin\\\\: jre/bin/server/jvm.dll is built for %s, where the launcher is built for %s"
             % machines),
            ("a missing jar", folder("no-util", jars=ApplicationBuild.JARS[:1]), {},
             ini + " line 3: Class-Path=lib\\util.jar: lib/util.jar is not in the application folder"),
            ("the check off: installed all the same", folder("off", runtime=None), {"LAUNCHER_CHECK_APP": "OFF"}, None),
        ]
        try:
            for number, (name, app, settings, message) in enumerate(cases):
                with self.subTest(name):
                    subprocess.run([cmake, "-DLAUNCHER_APP_DIR=" + app, *("-D%s=%s" % item for item in settings.items()),
                                    self.shipped.build], check=True, stdout=subprocess.DEVNULL)
                    subprocess.run([cmake, "--build", self.shipped.build, "--target", "launcher", "-j2"], check=True,
                                   stdout=subprocess.DEVNULL)
                    done = subprocess.run([cmake, "--install", self.shipped.build, "--prefix",
                                           self.shipped.file("installed", str(number))], capture_output=True, text=True)
                    if message is None:
                        self.assertEqual(0, done.returncode, done.stderr)
                    else:
                        self.assertNotEqual(0, done.returncode, done.stdout)
                        self.assertIn(message, " ".join(done.stderr.split()))
        finally:
            subprocess.run([cmake, "-DLAUNCHER_APP_DIR=" + self.shipped.file("vendor", "app"), "-DLAUNCHER_CHECK_APP=ON",
                            self.shipped.build], check=True, stdout=subprocess.DEVNULL)

    def test_configure_fails_without_the_folder(self):
        cmake, missing = read_cache(self.shipped.build)["CMAKE_COMMAND"], self.shipped.file("no-such-folder")
        done = subprocess.run([cmake, "-DLAUNCHER_APP_DIR=" + missing, self.shipped.build],
                              capture_output=True, text=True)
        try:
            self.assertNotEqual(0, done.returncode, done.stdout)
            self.assertIn("LAUNCHER_APP_DIR: no such folder " + missing, " ".join(done.stderr.split()))
        finally:
            subprocess.run([cmake, "-DLAUNCHER_APP_DIR=" + self.shipped.file("vendor", "app"), self.shipped.build],
                           check=True, stdout=subprocess.DEVNULL)


# --- Icons made from a picture ----------------------------------------------------------------------------

class MakeIcon(unittest.TestCase):
    """resources/make-icon.sh turns an SVG or a PNG, square or not, into the six images an icon holds."""

    RED, BLUE = (0xCC, 0, 0), (0, 0, 0xFF)

    def make_icon(self, folder, name, data):
        picture, icon = os.path.join(folder, name), os.path.join(folder, "made.ico")
        with open(picture, "wb") as f:
            f.write(data)
        done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "resources", "make-icon.sh"), picture, icon],
                              capture_output=True, text=True)
        self.assertEqual(0, done.returncode, done.stderr)
        return icon_file_images(icon)

    def test_pictures(self):
        # An SVG declared at 24x12 pixels, a PNG of 40x20 without transparency, and the project's icon.
        small_svg = (b'<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12" viewBox="0 0 24 12">'
                     b'<rect x="2" y="2" width="20" height="8" fill="#cc0000"/></svg>')
        cases = [
            ("small SVG, wider than high", "picture.svg", small_svg, self.RED),
            ("PNG without alpha, wider than high", "picture.PNG", png_rgb(40, 20, self.BLUE), self.BLUE),
            ("the launcher's own SVG", "launcher.svg", read_bytes(os.path.join(SOURCE_DIR, "resources", "launcher.svg")),
             None),
        ]
        for name, file_name, data, centre in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="launcher-icon-") as folder:
                images = self.make_icon(folder, file_name, data)
                self.assertEqual([(size, 32) for size in ICON_SIZES], [(width, bpp) for width, bpp, _ in images])
                png = images[0][2]
                self.assertEqual(PNG_SIGNATURE, png[:8])
                self.assertEqual((b"IHDR", 256, 256, 8, 6), struct.unpack_from(">4sIIBB", png, 12), "8-bit RGBA PNG")
                for size, _, bitmap in images[1:]:
                    self.assertEqual((40, size, 2 * size, 1, 32, 0), struct.unpack_from("<IiiHHI", bitmap, 0))
                # The 16x16 bitmap, rows bottom up, BGRA: a transparent corner where the picture is padded
                # or rounded, and the picture's own colour at its centre.
                pixel = lambda x, y: struct.unpack_from("<BBBB", images[-1][2], 40 + ((15 - y) * 16 + x) * 4)
                self.assertEqual(0, pixel(0, 0)[3], "the top left corner is not transparent")
                if centre:
                    blue, green, red, alpha = pixel(8, 8)
                    self.assertEqual(centre + (255,), (red, green, blue, alpha))

    def test_what_it_cannot_read(self):
        cases = [("no such file", None, "no such file"), ("neither SVG nor PNG", b"GIF89a", "neither .svg nor .png")]
        for name, data, reason in cases:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="launcher-icon-") as folder:
                picture = os.path.join(folder, "picture.gif")
                if data is not None:
                    write_bytes(picture, data)
                done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "resources", "make-icon.sh"), picture,
                                       os.path.join(folder, "made.ico")], capture_output=True, text=True)
                self.assertEqual(1, done.returncode)
                self.assertIn(reason, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(folder, "made.ico")))


def png_rgb(width, height, colour):
    """A PNG of one opaque colour, 8-bit RGB, with no alpha channel."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(colour) * width for _ in range(height))
    return (PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def version_strings(executable):
    pe = pefile.PE(data=executable)
    data = resources(pe)[(RT_VERSION, 1)][1]
    tables = version_node(data)[3][0][3]
    return [(node[0], node[1].decode("utf-16-le")) for node in tables[0][3]]


SUITES = {
    "properties": (Header, Imports, Size, Resources, ConsoleHeader, ConsoleImports, ConsoleSize, ConsoleResources,
                   SampleManifest, Install, InstallChoices),
    "reproducible": (Reproducible,),
    # The checks of the built exe, on the installed and signed one.
    "signed": (Header, Imports, Size, Resources, Signature),
    "application": (Application,),
    "icon": (MakeIcon,),
}

if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[2] not in SUITES:
        sys.exit(__doc__)
    BUILD_DIR = os.path.abspath(sys.argv[1])
    if sys.argv[2] == "signed":
        Build.source = lambda: (SignedBuilds.get().builds[0], SignedBuilds.installed(SignedBuilds.builds[0]))
    loader = unittest.defaultTestLoader
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in SUITES[sys.argv[2]])
    try:
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        SignedBuilds.remove()
        ApplicationBuild.remove()
    sys.exit(0 if result.wasSuccessful() else 1)
