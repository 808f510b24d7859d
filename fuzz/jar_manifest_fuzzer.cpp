// Reads arbitrary bytes as a jar that an application folder holds, as the packaging check reads it on
// the build machine: a manifest only from the bytes, never past its bound, and a class path of whole
// entries, none empty and none holding the blank that separates them.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "launch/jar_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string manifest;
    if (jarManifest(bytes, manifest) == ManifestFound::kRead) check(manifest.size() <= (16u << 20), "a manifest past its bound");
    // The bytes themselves as a manifest too: the fuzzer reaches the line reader without a zip.
    for (const std::string_view text : {std::string_view(manifest), bytes})
        for (const std::string& entry : manifestClassPath(text)) {
            check(entry.size() <= text.size(), "a class path entry longer than the manifest");
            check(!entry.empty(), "an empty class path entry");
            check(entry.find(' ') == std::string::npos, "a class path entry holding a blank");
        }
    return 0;
}
