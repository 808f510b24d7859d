// launcher-check-app: the packaging check that cmake --install runs on the build machine, with the
// launcher's own readers built for it. It reads the installed .ini as the launcher would and checks
// that the installed application folder holds what the .ini names, inside the folder (a link out of
// it works on the build machine only), and that the runtime's VM library is built for the machine of
// the launcher beside it and, on Windows, exports JNI_CreateJavaVM:
//
//   launcher-check-app <folder> <.ini> <windows|linux> <x86|x86-64>
//
// Each missing thing is one line on standard error naming the .ini's line and the file; the status is
// 1 when there is any, 2 for a wrong call. A line that looks meant for a key is a line behind
// "warning: ", which leaves the status as it is.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/elf_image.h"
#include "platform/pe_image.h"
#include "platform/platform.h"
#include "settings/app_check.h"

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

// The machine the VM library at `path` is built for, as the launcher's trace names machines.
std::string libraryMachine(const std::string& path, bool windows) {
    std::string bytes, failure;
    if (!platform::readRegularFile(path, kLargestFile, bytes, failure)) return "no machine (it cannot be read)";
    if (windows) {
        const PeImage image = readPeImage(bytes);
        if (!image.valid) return "no machine (it is no Windows library)";
        const bool entry = std::find(image.exports.begin(), image.exports.end(), "JNI_CreateJavaVM") != image.exports.end();
        return entry ? machineName(image.machine) : machineName(image.machine) + ", without the export JNI_CreateJavaVM";
    }
    const uint16_t machine = readElfMachine(bytes);
    return machine ? elfMachineName(machine) : "no machine (it is no Linux library)";
}

// What is wrong with the VM directory `path`; empty when it holds a library for `machine`.
std::string vmDirectoryFault(const std::string& path, bool windows, const std::string& machine) {
    const std::string library = windows ? "jvm.dll" : "libjvm.so";
    const std::string full = folder + "/" + path;
    if (!platform::isDirectory(full)) return "the folder " + path + " is not in the application folder";
    for (const char* kind : {"client", "server"}) {
        const std::string found = full + "/" + kind + "/" + library;
        if (!platform::pathExists(found)) continue;
        const std::string built = libraryMachine(found, windows);
        if (built == machine) return std::string();
        return path + "/" + kind + "/" + library + " is built for " + built + ", where the launcher is built for " + machine;
    }
    return path + " holds neither client/" + library + " nor server/" + library;
}

std::string fault(const NeededPath& needed, bool windows, const std::string& machine) {
    if (needed.kind == NeededPath::kFault || needed.kind == NeededPath::kWarning) return needed.path;
    const std::string full = folder + "/" + needed.path;
    if (platform::pathExists(full) && leavesFolder(needed.path))
        return needed.path + " leads out of the application folder, to " + resolved(full) + ", through a link";
    switch (needed.kind) {
        case NeededPath::kFault:
        case NeededPath::kWarning: return needed.path;
        case NeededPath::kVmDirectory: return vmDirectoryFault(needed.path, windows, machine);
        case NeededPath::kFolder:
            return platform::isDirectory(full) ? std::string() : "the folder " + needed.path + " is not in the application folder";
        case NeededPath::kFile:
            if (platform::isDirectory(full)) return needed.path + " is a folder, where the launcher needs a file";
            return platform::pathExists(full) ? std::string() : needed.path + " is not in the application folder";
        case NeededPath::kPath: return platform::pathExists(full) ? std::string() : needed.path + " is not in the application folder";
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
