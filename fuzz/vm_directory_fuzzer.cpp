// Decodes arbitrary Vm= values, and checks that the decoded directory only ever drops characters of
// the value, and that a directory written the documented way comes back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "settings/launch_settings.h"

namespace {

bool isSubsequence(std::string_view part, std::string_view whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos) return false;
        ++at;
    }
    return true;
}

std::string withoutBackslashes(std::string_view text) {
    std::string rest;
    for (char c : text)
        if (c != '\\') rest += c;
    return rest;
}

// The directory as a packager writes it: every backslash twice, then a doubled backslash and a file name.
std::string writtenAsDocumented(const std::string& directory, const std::string& fileName) {
    std::string value;
    for (char c : directory) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value + "\\\\" + fileName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string decoded = decodeVmDirectory(value);
    check(decoded.size() <= value.size(), "the directory is longer than the value");
    check(isSubsequence(decoded, value), "the directory holds text that is not in the value, in order");
    // Decoding only drops backslashes from the text in front of the final doubled backslash (the last
    // backslash and the character before it); everything else there is kept.
    const size_t last = value.rfind('\\');
    const std::string_view front = last == std::string_view::npos || last == 0 ? std::string_view() : value.substr(0, last - 1);
    check(withoutBackslashes(decoded) == withoutBackslashes(front), "decoding drops text other than backslashes");

    FuzzedDataProvider provider(data, size);
    const std::string directory = provider.ConsumeRandomLengthString(size);
    std::string fileName = provider.ConsumeRemainingBytesAsString();
    fileName.erase(std::remove(fileName.begin(), fileName.end(), '\\'), fileName.end());
    check(decodeVmDirectory(writtenAsDocumented(directory, fileName)) == directory,
          "a directory written as documented does not come back");
    return 0;
}
