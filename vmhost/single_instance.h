// One running instance per executable and user: with "Single-Instance=<class>.<method>", a later
// start hands its program arguments and start folder to the running instance and ends, creating no
// VM; the running instance calls the method with them on a thread of its own.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/launch_settings.h"

// What a later start hands over, in UTF-8.
struct HandOver {
    std::string startFolder;
    std::vector<std::string> arguments;
};

// The largest frame a running instance reads, its 4-byte length included: ample for any command line
// (Linux's default bound for all arguments together is 2 MiB, Windows' 32767 UTF-16 units).
constexpr size_t kLongestHandOverFrame = 4u << 20;

// The frame of a hand-over: the payload's length as 4 bytes, least significant first, then the
// start folder and each argument, each as its length in 4 bytes and its bytes. Empty when it would be
// longer than kLongestHandOverFrame.
std::string encodeHandOver(const HandOver& handOver);

// The payload length that a frame's first 4 bytes give; `header` holds at least 4 bytes.
uint32_t handOverPayloadLength(std::string_view header);

// Reads a whole frame as encodeHandOver writes it. False when the frame's length does not match its
// bytes or the bound, a string runs past the end, no start folder is there, or a string is not
// valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
bool decodeHandOver(std::string_view frame, HandOver& handOver);

// Whether `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

// The name that stands for an executable in the system's namespace of sockets or pipes: "launcher-"
// and 16 hex digits of a hash of `identity` (the executable's full path as the system compares paths).
std::string instanceName(std::string_view identity);

// A "Single-Instance=" value split at its last dot into the class (in slash form) and the method;
// false when either part is empty.
bool splitHandOverMethod(std::string_view value, std::string& className, std::string& method);

// With the key set, decides whether another instance of this executable runs for this user. When one
// does, hands it the program arguments (as main would get them) and the start folder, and returns true
// once it has called the method: the launch then ends with status 0. Returns false when this is the
// first instance, which then listens for later starts, and when no running instance answers within
// the bound (or none can be claimed), so that this start runs an instance of its own; the trace says
// which. Without the key, returns false at once.
bool handOverToRunningInstance(const LaunchSettings& settings, const ProgramArguments& programArguments);

// At the first instance, once the VM exists: finds the hand-over method. A missing method or one of
// another signature is traced as a hint and ends the process only when `debug` is on; otherwise the
// instance gives its name up, and the launch goes on as without the key.
void findHandOverMethod(JNIEnv* env, const LaunchSettings& settings, bool debug);

// At the first instance, as main is called: starts the thread that serves later starts.
void serveHandOvers(JavaVM* vm);

// At the first instance, as the application ends: gives its name up, so that a start from now on is a
// first start. Elsewhere nothing.
void giveUpInstanceName();
