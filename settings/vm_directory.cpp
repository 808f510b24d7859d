// The JVM directory that a Vm= value names. A file of its own: the reader, the packaging check and
// the hints each decode the value, and the hints, which the reader calls, need nothing else of it.
#include "settings/launch_settings.h"

std::string decodeVmDirectory(std::string_view value) {
    const size_t last = value.rfind('\\');
    if (last == std::string_view::npos || last == 0) return std::string();
    // Scanning stops in front of the last backslash: a value written as asked ends in a doubled
    // backslash and a file name, neither of which belongs to the directory.
    const size_t stop = last - 1;
    std::string decoded;
    for (size_t i = 0; i < stop; ++i) {
        decoded += value[i];
        if (value[i] == '\\' && value[i + 1] == '\\') ++i;
    }
    return decoded;
}
