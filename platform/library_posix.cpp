// Libraries on POSIX: the JRE's shared objects, loaded by full path with dlopen.
#include "platform.h"

#include <dlfcn.h>

namespace platform {

const char kVmLibraryName[] = "libjvm.so";
const char kSplashLibraryName[] = "libsplashscreen.so";
const char kDirectorySeparator = '/';
const char kSearchPathVariable[] = "PATH";
const char kSearchPathSeparator = ':';

// dlopen takes full paths here; the working directory is searched only by a relative name.
void keepWorkingDirectoryOutOfLibrarySearch() {}

void loadImportsFrom(const std::string&, const std::string&) {}

void* loadLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL); }

void* findSymbol(void* library, const char* name) { return dlsym(library, name); }

void* loadLibraryBoundOnUse(const std::string& path) { return dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL); }

std::string libraryLoadFailure(const std::string&, const std::string&) {
    const char* reason = dlerror();
    return reason ? reason : "no reason given";
}

}  // namespace platform
