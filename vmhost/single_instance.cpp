#include "vmhost/single_instance.h"

#include <atomic>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// How long a later start waits for the running instance, from its own start to the answer: long
// enough for a first instance that is still creating its VM (a few hundred milliseconds to seconds
// on a slow disk), short enough that a hung instance costs the user a moment, not the launch.
constexpr unsigned long kAnswerBoundMs = 10000;
// How long the running instance waits for a frame, so that a peer that sends nothing cannot hold the
// thread that serves the others (the trace names it as written here).
constexpr unsigned long kFrameBoundMs = 5000;
constexpr char kPrefix[] = "single instance: ";
constexpr char kFirstStarts[] = "; they become first starts";
constexpr char kOwnInstance[] = "; this start runs an instance of its own";
// What the running instance sends once the method has been called, and what it sends instead once
// the application has begun to exit, when it calls the method no more.
constexpr char kCalled = 'C';
constexpr char kExiting = 'X';

void putLength(std::string& bytes, size_t length) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
}

uint32_t lengthAt(std::string_view bytes, size_t at) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[at + i]);
    return length;
}

// What the first instance holds from its claim until the process ends.
platform::InstanceClaim claim;
// The serving thread gives the name up when the application begins to exit, and a restart gives it up
// from the thread that ends the VM: whichever comes first closes it, once.
std::atomic<bool> claimReleased{false};

void releaseClaim() {
    if (!claimReleased.exchange(true)) releaseInstance(claim);
}
// The connection of the later start whose hand-over method runs, while it runs: whoever takes it from
// here, the serving thread after the method or a restart during it, answers and closes it.
std::atomic<platform::Connection> inMethod{platform::kNoConnection};
JavaVM* servedVm = nullptr;
jclass handOverClass = nullptr;
jmethodID handOverMethod = nullptr;
std::string handOverName;

jstring newString(JNIEnv* env, const std::string& utf8) {
    return env->NewStringUTF(encodeModifiedUtf8(utf8ToUtf16(utf8)).c_str());
}

// Reads one frame within kFrameBoundMs; null when it came whole and well-formed, else why not.
const char* receiveHandOver(platform::Connection connection, HandOver& handOver) {
    const unsigned long deadline = platform::milliseconds() + kFrameBoundMs;
    std::string frame(4, '\0');
    if (!platform::receiveBytes(connection, &frame[0], 4, deadline)) return "no frame came within 5000 ms";
    const uint32_t length = handOverPayloadLength(frame);
    if (length > kLongestHandOverFrame - 4) return "the frame is longer than the bound";
    frame.resize(4 + length);
    if (!platform::receiveBytes(connection, &frame[4], length, deadline)) return "the frame did not come whole within 5000 ms";
    return decodeHandOver(frame, handOver) ? nullptr : "the frame is malformed";
}

// Calls the method with one hand-over; what it throws is traced and cleared, so that the
// application goes on.
void callHandOverMethod(JNIEnv* env, const HandOver& handOver) {
    jclass stringClass = env->FindClass("java/lang/String");
    jobjectArray arguments =
        stringClass ? env->NewObjectArray(static_cast<jsize>(handOver.arguments.size()), stringClass, nullptr) : nullptr;
    for (size_t i = 0; arguments && i < handOver.arguments.size(); ++i) {
        jstring text = newString(env, handOver.arguments[i]);
        env->SetObjectArrayElement(arguments, static_cast<jsize>(i), text);
        env->DeleteLocalRef(text);
    }
    jstring startFolder = newString(env, handOver.startFolder);
    if (arguments && startFolder && !env->ExceptionCheck())
        env->CallStaticVoidMethod(handOverClass, handOverMethod, arguments, startFolder);
    const std::string thrown = takeException(env);
    traceWithoutAllocating({handOverName, thrown.empty() ? " returned" : " threw ", thrown});
    if (arguments) env->DeleteLocalRef(arguments);
    if (startFolder) env->DeleteLocalRef(startFolder);
    if (stringClass) env->DeleteLocalRef(stringClass);
}

// Whether the application has begun to exit (System.exit, the last window closed, a signal): from then
// on, Runtime.addShutdownHook refuses with IllegalStateException. A hand-over then would be lost with
// the application, a restart's the first of all. Asked with a thread that is never started, added and
// taken out again; a VM without those methods never exits in this sense.
bool applicationExits(JNIEnv* env) {
    jclass runtimeClass = env->FindClass("java/lang/Runtime");
    jclass threadClass = runtimeClass ? env->FindClass("java/lang/Thread") : nullptr;
    jclass refusal = threadClass ? env->FindClass("java/lang/IllegalStateException") : nullptr;
    jmethodID getRuntime = refusal ? env->GetStaticMethodID(runtimeClass, "getRuntime", "()Ljava/lang/Runtime;") : nullptr;
    jmethodID add = getRuntime ? env->GetMethodID(runtimeClass, "addShutdownHook", "(Ljava/lang/Thread;)V") : nullptr;
    jmethodID remove = add ? env->GetMethodID(runtimeClass, "removeShutdownHook", "(Ljava/lang/Thread;)Z") : nullptr;
    jmethodID newThread = remove ? env->GetMethodID(threadClass, "<init>", "()V") : nullptr;
    jobject runtime = newThread ? env->CallStaticObjectMethod(runtimeClass, getRuntime) : nullptr;
    jobject thread = runtime && !env->ExceptionCheck() ? env->NewObject(threadClass, newThread) : nullptr;
    bool exits = false;
    if (thread && !env->ExceptionCheck()) {
        env->CallVoidMethod(runtime, add, thread);
        jthrowable thrown = env->ExceptionOccurred();
        env->ExceptionClear();
        if (thrown) {
            exits = env->IsInstanceOf(thrown, refusal);
            env->DeleteLocalRef(thrown);
        } else {
            env->CallBooleanMethod(runtime, remove, thread);
        }
    }
    env->ExceptionClear();
    for (jobject local : {static_cast<jobject>(runtimeClass), static_cast<jobject>(threadClass), static_cast<jobject>(refusal), runtime, thread})
        if (local) env->DeleteLocalRef(local);
    return exits;
}

void serve(void*) {
    JNIEnv* env = nullptr;
    JavaVMAttachArgs attachment{JNI_VERSION_1_6, const_cast<char*>("launcher hand-over"), nullptr};
    // As a daemon the thread never holds the VM open once the application's own threads end.
    const jint attached = servedVm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &attachment);
    if (attached != JNI_OK) {
        traceWithoutAllocating({kPrefix, "the hand-over thread cannot attach to the VM", kFirstStarts});
        releaseClaim();
        return;
    }
    for (;;) {
        std::string refused;
        const platform::Connection connection = platform::acceptHandOver(claim.connection, refused);
        if (connection == platform::kNoConnection) {
            if (refused.empty()) {
                // Later starts would otherwise wait on a name that nothing serves.
                traceWithoutAllocating({kPrefix, "later starts can no longer be served", kFirstStarts});
                releaseClaim();
                return;
            }
            traceWithoutAllocating({kPrefix, refused});
            continue;
        }
        HandOver handOver;
        const char* failure = receiveHandOver(connection, handOver);
        if (!failure && applicationExits(env)) {
            // The later start then waits for the name and becomes the first instance: a restart from a
            // shutdown hook comes back, and a document opened as the application closes is not lost.
            traceWithoutAllocating({kPrefix, "the application is exiting, so a later start is not handed over", kFirstStarts});
            releaseClaim();
            platform::sendBytes(connection, &kExiting, 1, platform::milliseconds() + kFrameBoundMs);
            platform::closeConnection(connection);
            return;
        }
        if (!failure) {
            if (tracing())
                traceWithoutAllocating({kPrefix, "a later start hands over ", std::to_string(handOver.arguments.size()),
                                        " arguments from ", handOver.startFolder, "; calling ", handOverName});
            // The method may end the application (System.exit) with the restart status, and the restart
            // then answers from the thread that ends the VM: this one never comes back from the method.
            inMethod = connection;
            callHandOverMethod(env, handOver);
            if (inMethod.exchange(platform::kNoConnection) == platform::kNoConnection) continue;
            platform::sendBytes(connection, &kCalled, 1, platform::milliseconds() + kFrameBoundMs);
        } else if (tracing()) {
            traceWithoutAllocating({kPrefix, "a hand-over was refused: ", failure});
        }
        platform::closeConnection(connection);
    }
}

}  // namespace

std::string encodeHandOver(const HandOver& handOver) {
    std::string frame;
    putLength(frame, 0);
    putLength(frame, handOver.startFolder.size());
    frame += handOver.startFolder;
    for (const std::string& argument : handOver.arguments) {
        if (frame.size() + 4 + argument.size() > kLongestHandOverFrame) return std::string();
        putLength(frame, argument.size());
        frame += argument;
    }
    std::string length;
    putLength(length, frame.size() - 4);
    frame.replace(0, 4, length);
    return frame;
}

uint32_t handOverPayloadLength(std::string_view header) { return lengthAt(header, 0); }

bool decodeHandOver(std::string_view frame, HandOver& handOver) {
    if (frame.size() < 4 || frame.size() > kLongestHandOverFrame || handOverPayloadLength(frame) != frame.size() - 4)
        return false;
    handOver.arguments.clear();
    bool first = true;
    for (size_t at = 4; at < frame.size();) {
        if (frame.size() - at < 4) return false;
        const uint32_t length = lengthAt(frame, at);
        at += 4;
        if (length > frame.size() - at) return false;
        const std::string_view text = frame.substr(at, length);
        if (!isValidUtf8(text)) return false;
        if (first)
            handOver.startFolder = std::string(text);
        else
            handOver.arguments.emplace_back(text);
        first = false;
        at += length;
    }
    return !first;
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                            : lead >= 0xF0 && lead < 0xF5                 ? 4
                                                                          : 0;
        if (length == 0 || text.size() - i < length) return false;
        uint32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = value << 6 | (next & 0x3F);
        }
        const bool shortest = length < 3 || (length == 3 && value >= 0x800) || (length == 4 && value >= 0x10000);
        if (!shortest || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::string instanceName(std::string_view identity) {
    // FNV-1a: a name that fits every system's bound, the same in every start of the same executable.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : identity) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    static const char kDigits[] = "0123456789abcdef";
    std::string name = "launcher-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
    return name;
}

bool splitHandOverMethod(std::string_view value, std::string& className, std::string& method) {
    const size_t dot = value.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == value.size()) return false;
    className = std::string(value.substr(0, dot));
    for (char& c : className)
        if (c == '.') c = '/';
    method = std::string(value.substr(dot + 1));
    return true;
}

bool handOverToRunningInstance(const LaunchSettings& settings, const ProgramArguments& programArguments) {
    if (!settings.singleInstance) return false;
    const unsigned long deadline = platform::milliseconds() + kAnswerBoundMs;
    const std::string name = instanceName(platform::pathIdentity(platform::executablePath()));
    HandOver handOver{settings.startDirectory, {}};
    for (const std::string& argument : programArguments)
        handOver.arguments.push_back(utf16ToUtf8(decodeModifiedUtf8(argument)));
    const std::string frame = encodeHandOver(handOver);
    // Once more for each running instance that turns out to be on its way out.
    for (;;) {
        platform::InstanceClaim found = platform::claimInstance(name, deadline);
        if (found.role == platform::InstanceClaim::kFirst) {
            traceWithoutAllocating({kPrefix, "the first instance; later starts are handed over at ", found.place});
            claim = found;
            return false;
        }
        if (found.role == platform::InstanceClaim::kUnclaimed) {
            traceWithoutAllocating({kPrefix, found.failure, kOwnInstance});
            return false;
        }
        platform::allowForegroundOfPeer(found.connection);
        char answer = 0;
        const bool sent = !frame.empty() && platform::sendBytes(found.connection, frame.data(), frame.size(), deadline);
        const bool received = sent && platform::receiveBytes(found.connection, &answer, 1, deadline);
        platform::closeConnection(found.connection);
        if (received && answer == kCalled) {
            traceWithoutAllocating({kPrefix, "handed ", std::to_string(handOver.arguments.size()),
                                    " arguments over to the running instance at ", found.place, "; exit status 0"});
            return true;
        }
        if (frame.empty()) {
            traceWithoutAllocating({kPrefix, "the arguments are longer than a hand-over may be", kOwnInstance});
            return false;
        }
        if (platform::milliseconds() >= deadline) {
            traceWithoutAllocating({kPrefix, "the running instance at ", found.place, " did not answer within ",
                                    std::to_string(kAnswerBoundMs), " ms", kOwnInstance});
            return false;
        }
        traceWithoutAllocating({kPrefix, "the running instance at ", found.place,
                                received && answer == kExiting ? " is exiting" : " ended the connection before it answered",
                                "; this start waits for it to give up its name"});
    }
}

void findHandOverMethod(JNIEnv* env, const LaunchSettings& settings, bool debug) {
    if (!settings.singleInstance) return;
    std::string className, method;
    const bool named = splitHandOverMethod(*settings.singleInstance, className, method);
    jclass found = named ? env->FindClass(encodeModifiedUtf8(utf8ToUtf16(className)).c_str()) : nullptr;
    jmethodID id = found ? env->GetStaticMethodID(found, method.c_str(), "([Ljava/lang/String;Ljava/lang/String;)V") : nullptr;
    const std::string exception = takeException(env);
    if (id) {
        handOverClass = static_cast<jclass>(env->NewGlobalRef(found));
        handOverMethod = id;
        handOverName = *settings.singleInstance;
        env->DeleteLocalRef(found);
        return;
    }
    traceWithoutAllocating({"hint: Single-Instance=", *settings.singleInstance, " names no static void ", named ? method : *settings.singleInstance,
                            "(String[], String)", named ? " in " : "", className, exception.empty() ? "" : ": ", exception,
                            "; DEBUG_LAUNCHER is ", debug ? "set, so the launch ends" : "not set, so later starts run instances of their own"});
    if (debug) fatalError(message::kErrorFindingHandOverMethod, settings.singleInstance->c_str());
    if (found) env->DeleteLocalRef(found);
    releaseClaim();
}

void serveHandOvers(JavaVM* vm) {
    if (claim.role != platform::InstanceClaim::kFirst || !handOverMethod) return;
    servedVm = vm;
    if (!platform::startThread(serve, nullptr)) {
        traceWithoutAllocating({kPrefix, "no thread to serve later starts", kFirstStarts});
        releaseClaim();
    }
}

void giveUpInstanceName() {
    releaseClaim();
    // The method was called: the later start ends at once with its arguments handed over.
    const platform::Connection waiting = inMethod.exchange(platform::kNoConnection);
    if (waiting == platform::kNoConnection) return;
    platform::sendBytes(waiting, &kCalled, 1, platform::milliseconds() + kFrameBoundMs);
    platform::closeConnection(waiting);
}
