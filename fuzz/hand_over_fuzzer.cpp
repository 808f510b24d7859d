// Reads arbitrary bytes as a hand-over frame, as the running instance reads what a later start sends:
// a frame that is taken must hold only valid UTF-8 and encode back to the same bytes, and none may
// read past its input.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "platform/unicode.h"
#include "vmhost/single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string frame(reinterpret_cast<const char*>(data), size);
    HandOver handOver;
    if (!decodeHandOver(frame, handOver)) return 0;
    check(isValidUtf8(handOver.startFolder), "a start folder that is not UTF-8 was taken");
    for (const std::string& argument : handOver.arguments) {
        check(isValidUtf8(argument), "an argument that is not UTF-8 was taken");
        check(utf16ToUtf8(utf8ToUtf16(argument)) == argument, "valid UTF-8 does not survive the way to Java");
    }
    check(encodeHandOver(handOver) == frame, "the frame taken does not encode back to its bytes");
    return 0;
}
