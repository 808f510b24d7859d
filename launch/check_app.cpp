// launcher-check-app: the packaging check that cmake --install runs on the build machine, with the
// launcher's own readers built for it. It reads the installed .ini as the launcher would and checks
// that the installed application folder holds what the .ini names, inside the folder (a link out of
// it works on the build machine only), and that the runtime's VM library is built for the machine of
// the launcher beside it and, on Windows, exports JNI_CreateJavaVM; and that each jar's manifest
// Class-Path names jars in the folder:
//
//   launcher-check-app <folder> <.ini> <windows|linux> <x86|x86-64>
//
// Each missing thing is one line on standard error naming the .ini's line and the file; the status is
// 1 when there is any, 2 for a wrong call. A line that looks meant for a key is a line behind
// "warning: ", which leaves the status as it is.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "launch/jar_manifest.h"
#include "platform/elf_image.h"
#include "platform/pe_image.h"
#include "platform/platform.h"
#include "platform/unicode.h"
#include "settings/app_check.h"
#include "settings/launch_settings.h"

namespace {

constexpr uint64_t kLargestFile = 1ull << 30;
std::string folder;

bool readInFolder(const std::string& path, uint64_t limit, std::string& bytes, std::string& failure) {
    return platform::readRegularFile(folder + "/" + path, limit, bytes, failure);
}

// The path with each link resolved, as the system opens it; empty when it cannot be resolved.
std::string resolved(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string text = real ? real : "";
    std::free(real);
    return text;
}

// Whether `path`, in the folder, leads out of it through a link.
bool leavesFolder(const std::string& path) {
    const std::string root = resolved(folder);
    const std::string target = resolved(folder + "/" + path);
    return !root.empty() && !target.empty() && target != root && target.compare(0, root.size() + 1, root + "/") != 0;
}

// What to say of `path`, in the folder, that leads out of it through a link; empty for one that does not.
std::string linkOutFault(const std::string& path, const std::string& written) {
    return leavesFolder(path) ? written + " leads out of the application folder, to " + resolved(folder + "/" + path) + ", through a link"
                              : std::string();
}

bool sameCaseAside(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// `path` in the folder ('/' between names) as the folder spells it: on Windows, whose names are the
// same whatever their case, each name that is not there as written is the one there of another case.
std::string onDisk(const std::string& path, bool windows) {
    if (!windows || platform::pathExists(folder + "/" + path)) return path;
    std::string spelled;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        std::vector<std::string> names;
        std::vector<std::string> folders;
        if (!platform::pathExists(folder + "/" + spelled + name) &&
            platform::filesAndFoldersIn(folder + "/" + (spelled.empty() ? "." : spelled), names, folders)) {
            names.insert(names.end(), folders.begin(), folders.end());
            for (const std::string& there : names)
                if (sameCaseAside(there, name)) name = there;
        }
        spelled += name + (end < path.size() ? "/" : "");
        start = end + 1;
    }
    return spelled;
}

// Text in code page 1252, Western Windows' ANSI code page, as UTF-8: how the launcher reads an .ini
// without the UTF-8 mark there. Its undefined bytes become the control characters of the same number,
// as MultiByteToWideChar makes them.
std::string fromCodePage1252(std::string_view text) {
    static const char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160,
                                       0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                       0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    std::u16string units;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        units += byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
    }
    return utf16ToUtf8(units);
}

struct VmLibrary {
    std::string machine;  // as the launcher's trace names machines
    bool entry;           // it exports JNI_CreateJavaVM (ELF libraries are taken to)
};

VmLibrary readVmLibrary(const std::string& path, bool windows) {
    std::string bytes, failure;
    if (!platform::readRegularFile(path, kLargestFile, bytes, failure)) return {"no machine (it cannot be read)", false};
    if (windows) {
        const PeImage image = readPeImage(bytes);
        if (!image.valid) return {"no machine (it is no Windows library)", false};
        return {machineName(image.machine), std::find(image.exports.begin(), image.exports.end(), "JNI_CreateJavaVM") != image.exports.end()};
    }
    const uint16_t machine = readElfMachine(bytes);
    return {machine ? elfMachineName(machine) : "no machine (it is no Linux library)", true};
}

// What is wrong with the VM directory `path`; empty when it holds a library for `machine` that
// exports JNI_CreateJavaVM. As the launcher does, a client library that does not load (another
// machine's, or no library) gives way to the server one; one that loads but lacks the entry does not.
std::string vmDirectoryFault(const std::string& path, bool windows, const std::string& machine) {
    const std::string library = windows ? "jvm.dll" : "libjvm.so";
    const std::string directory = onDisk(path, windows);
    if (!platform::isDirectory(folder + "/" + directory)) return "the folder " + path + " is not in the application folder";
    std::string fault = path + " holds neither client/" + library + " nor server/" + library;
    for (const char* kind : {"client", "server"}) {
        const std::string found = onDisk(directory + "/" + kind + "/" + library, windows);
        if (!platform::pathExists(folder + "/" + found)) continue;
        const std::string out = linkOutFault(found, found);
        if (!out.empty()) return out;
        const VmLibrary read = readVmLibrary(folder + "/" + found, windows);
        if (read.machine == machine)
            return read.entry ? std::string() : found + " does not export JNI_CreateJavaVM (\"Can't find JNI_CreateJavaVM\")";
        fault = found + " is built for " + read.machine + ", where the launcher is built for " + machine;
    }
    return fault;
}

// A Class-Path entry, a relative URL, as a path: each "%XX" the byte it stands for.
std::string percentDecoded(const std::string& entry) {
    std::string path;
    for (size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '%' && i + 2 < entry.size() && std::isxdigit(static_cast<unsigned char>(entry[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(entry[i + 2]))) {
            path += static_cast<char>(std::stoi(entry.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += entry[i];
        }
    }
    return path;
}

// `path` with each "." and each name's ".." left out, as the VM resolves a Class-Path entry against
// its jar's URL, so that a jar named again through ".." is the same jar; a ".." above the folder stays.
std::string withoutDots(const std::string& path) {
    std::vector<std::string> names;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name == ".." && !names.empty() && names.back() != "..")
            names.pop_back();
        else if (!name.empty() && name != ".")
            names.push_back(name);
        start = end + 1;
    }
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : "/") + name;
    return joined;
}

bool isJar(const std::string& path) {
    return path.size() > 4 && sameCaseAside(path.substr(path.size() - 4), ".jar") && !platform::isDirectory(folder + "/" + path);
}

// What is wrong with the Class-Path of the jar at `jar` in the folder, or of a jar it names in turn,
// whose entries the VM looks for beside the jar: one that is absolute or a URL of its own (Debian's
// jars name theirs by absolute paths), one that is not there, one that leads out through a link.
std::string manifestFault(const std::string& jar, bool windows, std::vector<std::string>& seen) {
    if (std::find(seen.begin(), seen.end(), jar) != seen.end()) return std::string();
    seen.push_back(jar);
    std::string bytes, failure, manifest;
    if (!platform::readRegularFile(folder + "/" + jar, kLargestFile, bytes, failure) || jarManifest(bytes, manifest) != ManifestFound::kRead) return std::string();
    const size_t slash = jar.rfind('/');
    const std::string base = slash == std::string::npos ? std::string() : jar.substr(0, slash + 1);
    const std::string named = jar + " names ";
    for (const std::string& entry : manifestClassPath(manifest)) {
        if (entry[0] == '/' || entry.find(':') != std::string::npos)
            return named + entry + " in its manifest's Class-Path, which is not in the application folder";
        const std::string path = onDisk(withoutDots(base + percentDecoded(entry)), windows);
        if (!platform::pathExists(folder + "/" + path)) return named + entry + " in its manifest's Class-Path, which is not in the application folder";
        if (leavesFolder(path)) return named + entry + " in its manifest's Class-Path, which leads out of the application folder through a link";
        const std::string further = isJar(path) ? manifestFault(path, windows, seen) : std::string();
        if (!further.empty()) return further;
    }
    return std::string();
}

// What is wrong with -jar's file at `jar` in the folder, whose manifest the launcher reads for the main
// class: a file that is no zip, or a manifest that names no Main-Class.
std::string mainJarFault(const std::string& jar) {
    std::string bytes, failure, manifest;
    if (!platform::readRegularFile(folder + "/" + jar, kLargestFile, bytes, failure)) return std::string();
    if (!isZip(bytes)) return jar + " is no jar (\"Cannot open jar file\")";
    const ManifestFound found = jarManifest(bytes, manifest);
    if (found == ManifestFound::kNone) return jar + " holds no manifest to name a Main-Class (\"No class name specified\")";
    if (found == ManifestFound::kRead && manifestMainClass(manifest).empty())
        return jar + "'s manifest names no Main-Class (\"No class name specified\")";
    return std::string();
}

bool filesInFolder(const std::string& path, std::vector<std::string>& names) { return platform::filesIn(folder + "/" + path, names); }

// What is wrong with a jar that the wildcard of the folder `path` stands for, as the launcher expands it.
std::string wildcardFault(const std::string& path, bool windows) {
    for (const ClassPathWildcard& wildcard : expandClassPathWildcards(path + "/*", ':', '/', filesInFolder).wildcards) {
        if (!wildcard.folderRead) return "the folder " + path + " cannot be listed, which the wildcard " + wildcard.entry + " needs";
        for (const std::string& jar : wildcard.jars) {
            std::vector<std::string> seen;
            const std::string found = leavesFolder(jar) ? linkOutFault(jar, jar) : manifestFault(jar, windows, seen);
            if (!found.empty()) return found;
        }
    }
    return std::string();
}

std::string fault(const NeededPath& needed, bool windows, const std::string& machine) {
    if (needed.kind == NeededPath::kFault || needed.kind == NeededPath::kWarning) return needed.path;
    const std::string path = onDisk(needed.path, windows);
    const std::string full = folder + "/" + path;
    const std::string out = platform::pathExists(full) ? linkOutFault(path, needed.path) : std::string();
    if (!out.empty()) return out;
    switch (needed.kind) {
        case NeededPath::kFault:
        case NeededPath::kWarning: return needed.path;
        case NeededPath::kVmDirectory: return vmDirectoryFault(needed.path, windows, machine);
        case NeededPath::kFolder:
            return platform::isDirectory(full) ? wildcardFault(path, windows) : "the folder " + needed.path + " is not in the application folder";
        case NeededPath::kMainJar:
        case NeededPath::kFile:
            if (platform::isDirectory(full)) return needed.path + " is a folder, where the launcher needs a file";
            [[fallthrough]];
        case NeededPath::kPath: {
            if (!platform::pathExists(full)) return needed.path + " is not in the application folder";
            // The VM opens a jar when it looks for a class and waits for ever on a FIFO; a splash
            // image the launcher does not read as a file is only no splash.
            if (needed.kind != NeededPath::kFile && !platform::isDirectory(full) && !platform::isNothingOrRegularFile(full))
                return needed.path + " is no regular file (a FIFO, say), on which the VM would wait for ever";
            // Read by the user who runs the check, as the launcher's user will read the folder; the VM
            // only opens files in a class-path folder, which needs no right to list it.
            if (!platform::isDirectory(full) && access(full.c_str(), R_OK) != 0) return needed.path + " cannot be read: " + std::strerror(errno);
            const std::string main = needed.kind == NeededPath::kMainJar ? mainJarFault(path) : std::string();
            if (!main.empty()) return main;
            std::vector<std::string> seen;
            return isJar(path) ? manifestFault(path, windows, seen) : std::string();
        }
    }
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: launcher-check-app <folder> <.ini> <windows|linux> <x86|x86-64>\n");
        return 2;
    }
    folder = argv[1];
    const std::string ini = argv[2];
    const bool windows = std::string(argv[3]) == "windows";
    const std::string machine = argv[4];
    std::string text, failure;
    if (!platform::readRegularFile(ini, kLargestFile, text, failure)) {
        std::fprintf(stderr, "%s %s\n", ini.c_str(), failure.c_str());
        return 1;
    }
    const AppSystem system = windows ? AppSystem{'\\', ';'} : AppSystem{'/', ':'};
    // The names the folder holds are UTF-8 on the build machine, as the zip keeps them; a Windows
    // user's launcher reads an .ini without the mark in the ANSI code page, Western Windows' here.
    if (windows && text.compare(0, 3, "\xEF\xBB\xBF") != 0) text = fromCodePage1252(text);
    int faults = 0;
    for (const NeededPath& needed : neededPaths(text, system, readInFolder)) {
        const std::string found = fault(needed, windows, machine);
        if (found.empty()) continue;
        const char* warning = needed.kind == NeededPath::kWarning ? "warning: " : "";
        if (needed.lineNumber)
            std::fprintf(stderr, "%s%s line %zu: %s: %s\n", warning, ini.c_str(), needed.lineNumber, needed.line.c_str(), found.c_str());
        else
            std::fprintf(stderr, "%s%s: %s\n", warning, ini.c_str(), found.c_str());
        if (!*warning) ++faults;
    }
    return faults ? 1 : 0;
}
