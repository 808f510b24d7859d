// Reads arbitrary LAUNCHER_RESTARTS values and checks that at most the bound's number of times comes
// back, each written in the value, and that the next value reads back as the times it was made of.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "vmhost/restart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<unsigned long> times = parseRestartTimes(text);
    check(times.size() <= kMostRestarts, "more times than the bound keeps");
    for (const unsigned long time : times)
        check(text.find(std::to_string(time)) != std::string::npos, "a time that the value does not hold");
    const unsigned long now = times.empty() ? 0 : times.back();
    const std::string next = nextRestartTimes(times, now);
    if (!next.empty()) {
        const std::vector<unsigned long> again = parseRestartTimes(next);
        check(!again.empty() && again.back() == now, "the next value does not end with the time it was made at");
        check(again.size() <= kMostRestarts, "the next value holds more than the bound");
    }
    return 0;
}
