/*
 * Finds and loads the JVM's shared library and hands back its JNI_CreateJavaVM entry, which the
 * run code calls to create the VM. The client VM is tried first and the server VM only if that
 * load fails. With tracing on, the configured directory is checked beforehand and each load's
 * outcome is traced; the checks never change which paths are tried. A missing directory, library
 * or entry ends the process through fatalError.
 */
#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// A directory that cannot hold the library, and the folder a JRE or JDK keeps it in when the
// directory is one of those instead of the folder above client and server.
void traceVmDirectoryHints(const std::string& directory) {
    const char separator = platform::kDirectorySeparator;
    if (!platform::isDirectory(directory)) {
        traceHint("the JVM directory " + directory + " does not exist");
        return;
    }
    const std::string library = std::string(1, separator) + platform::kVmLibraryName;
    for (const char* kind : {"client", "server"})
        if (platform::pathExists(directory + separator + kind + library)) return;
    std::string hint = "the JVM directory " + directory + " has neither client" + library + " nor server" + library;
    // Both slash styles occur in this list, so the loop below rewrites them to the platform's own:
    // with '/' as separator, "jre\\bin" becomes "jre/bin".
    for (const char* inner : {"bin", "lib", "jre\\bin", "jre/lib"}) {
        std::string folder = directory + separator + inner;
        for (char& c : folder)
            if (c == '/' || c == '\\') c = separator;
        if (platform::pathExists(folder + separator + "server" + library) ||
            platform::pathExists(folder + separator + "client" + library)) {
            hint += "; " + folder + " has, so Vm= should name that folder";
            break;
        }
    }
    traceHint(hint);
}

}  // namespace

// Returns null when the load fails, leaving the caller to choose between a fallback and a fatal
// error.
void* loadTracedLibrary(const std::string& path, const std::string& vmDirectory, void* (*load)(const std::string&)) {
    platform::loadImportsFrom(vmDirectory, path);
    void* handle = load(path);
    if (!tracing()) return handle;
    if (handle) {
        trace("library " + path + ": loaded");
    } else {
        const std::string reason = platform::libraryLoadFailure(path, vmDirectory);
        trace("library " + path + ": not loaded: " + reason);
    }
    return handle;
}

CreateJavaVm loadVmLibrary(const std::optional<std::string>& vmDirectory) {
    // The dereferences below rely on fatalError not returning.
    if (!vmDirectory) fatalError(message::kNoJvmDirectory);
    if (tracing()) traceVmDirectoryHints(*vmDirectory);
    // The directory is used as it stands: a trailing separator is neither added nor removed.
    const std::string library = platform::kDirectorySeparator + std::string(platform::kVmLibraryName);
    std::string path = *vmDirectory + platform::kDirectorySeparator + "client" + library;
    void* handle = loadTracedLibrary(path, *vmDirectory);
    if (!handle) {
        // Overwriting path means the fatal error below names the server path; the client failure
        // shows only in the trace.
        path = *vmDirectory + platform::kDirectorySeparator + "server" + library;
        handle = loadTracedLibrary(path, *vmDirectory);
    }
    if (!handle) fatalError(message::kCannotLoadLibrary, platform::kVmLibraryName, path.c_str());
    void* entry = platform::findSymbol(handle, "JNI_CreateJavaVM");
    if (!entry) fatalError(message::kNoCreateJavaVm);
    platform::findVmStreamFunctions(handle);
    // The handle is not closed here, since the returned pointer is valid only while the library
    // stays loaded.
    return reinterpret_cast<CreateJavaVm>(entry);
}
