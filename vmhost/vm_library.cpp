#include "platform/platform.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "vmhost/vm_host.h"

CreateJavaVm loadVmLibrary(const std::optional<std::string>& vmDirectory) {
    if (!vmDirectory) fatalError(message::kNoJvmDirectory);
    // The directory is used as it stands: a trailing separator is neither added nor removed.
    const std::string library = platform::kDirectorySeparator + std::string(platform::kVmLibraryName);
    std::string path = *vmDirectory + platform::kDirectorySeparator + "client" + library;
    void* handle = platform::loadLibrary(path);
    if (!handle) {
        path = *vmDirectory + platform::kDirectorySeparator + "server" + library;
        handle = platform::loadLibrary(path);
    }
    if (!handle) fatalError(message::kCannotLoadLibrary, platform::kVmLibraryName, path.c_str());
    void* entry = platform::findSymbol(handle, "JNI_CreateJavaVM");
    if (!entry) fatalError(message::kNoCreateJavaVm);
    return reinterpret_cast<CreateJavaVm>(entry);
}
