// A stand-in for jvm.dll: creates no VM, but behaves towards its caller as
// the JNI functions a launcher uses do, and writes down every call.
//
// Built as jvm.dll for each Windows target. Compiled with
// STANDIN_JVM_WITHOUT_ENTRY it lacks the JNI_CreateJavaVM export (for the
// "library without entry point" case); with STANDIN_JVM_IMPORTS_MISSING it
// imports a function of missing_runtime.dll, which no system has (for the
// "library whose C runtime is missing" case).
//
// Environment:
//   STANDIN_JVM_LOG=FILE         append one line per event to FILE
//   STANDIN_JVM_CREATE=N         JNI_CreateJavaVM returns N (when not 0)
//   STANDIN_JVM_NO_CLASS=A,B     FindClass fails for these class names
//   STANDIN_JVM_NO_FIELD=A,B     no static fields of these names
//   STANDIN_JVM_NO_METHOD=A,B    no static methods of these names
//   STANDIN_JVM_THROW=CLASS[:MESSAGE]  every static method called throws
//                                CLASS, with MESSAGE (ASCII) when given
//   STANDIN_JVM_OOM=FN[:N]       the Nth call (default 1st) of NewStringUTF
//                                or NewObjectArray runs out of memory
//   STANDIN_JVM_DETACH=N         DetachCurrentThread returns N (when not 0)
//   STANDIN_JVM_ABORT=WHEN       the VM ends the process as HotSpot does for a
//                                heap it cannot reserve: prints its reason to
//                                its standard output (through the vfprintf
//                                hook when it has one, else itself), during
//                                creation keeps its stdout and stderr locked
//                                from a thread of its own, as a crashing VM may
//                                leave a stream's lock held (a hook that
//                                touched either would hang), calls the abort
//                                hook and, should that return, ends with
//                                status 0xAB. WHEN: "create"
//                                (in JNI_CreateJavaVM), "create-thread"
//                                (there, on another thread), "create-race"
//                                (on another thread, while JNI_CreateJavaVM
//                                returns JNI_OK once that thread's abort hook
//                                shows a window), "create-twice" (on two
//                                other threads at once), "main" (in main)
//   STANDIN_JVM_PRINT=1          JNI_CreateJavaVM prints one line to its
//                                standard output, in pieces, and one of 3000
//                                characters to its standard error
//                                (through the vfprintf hook when it has one,
//                                else itself), with the C99 formats ("%zu",
//                                "%lld", "%e") that newer VMs are built for
//   STANDIN_JVM_EXIT=N           main ends the process as System.exit(N)
//                                does: the exit hook, then status N
//   STANDIN_JVM_MAIN_WAIT=MS     main runs MS milliseconds before it returns,
//                                as an application whose window stays open
//   STANDIN_JVM_HANDOVER_EXIT=MS   a hand-over method ends the process after
//                                MS milliseconds, before it returns, as an
//                                application that exits while a later start
//                                waits for its answer; MS:N ends it as
//                                System.exit(N) does, through the exit hook
//   STANDIN_JVM_HANDOVER_WINDOW=1  after a hand-over, main shows a window
//                                once its wait is over and brings it to
//                                the front
//   STANDIN_JVM_STDOUT=TEXT      main writes TEXT and a line end to the
//                                standard output handle, as System.out does
//   STANDIN_JVM_STDIN=1          main reads one line from the standard input
//                                handle, as System.in does, and logs it
//   STANDIN_JVM_ARCHIVE=1        given -XX:DumpLoadedClassList=FILE, the VM
//                                writes FILE as it ends (DestroyJavaVM, or
//                                before the exit hook), as a real VM ends
//                                its class list: 10240 bytes, 0 to 255 over
//                                and over
//   STANDIN_JVM_DUMP_STATUS=N    given -Xshare:dump, the VM ends the process
//                                with status N while it is created, as JDK
//                                17 does; without it, it first writes the
//                                file of -XX:SharedArchiveFile= (the bytes
//                                above) and prints a line on standard output,
//                                and ends it with status 0
//
// Without those every class exists; the only static field is the boolean
// com/zem/common/model/system/ZemSystem.testModeCapable, the only static
// method main([Ljava/lang/String;)V (in every class), and a hand-over method
// of any other name with ([Ljava/lang/String;Ljava/lang/String;)V, which a
// thread attached with AttachCurrentThreadAsDaemon may call. A failed lookup leaves
// the exception JNI prescribes pending. What a dry run reads by reflection is
// there too: ClassLoader.getSystemClassLoader, Class.forName (ClassNotFoundException
// for a class of STANDIN_JVM_NO_CLASS), getMethod and getDeclaredMethod (a public
// static void main, NoSuchMethodException when STANDIN_JVM_NO_METHOD names main),
// getSuperclass (none), getName, and Method's getModifiers and getReturnType.
//
// Log lines are fields separated by tabs, the call's name first. Text is
// written byte for byte, except that bytes outside printable ASCII become
// \xHH and a backslash becomes \\ (so modified UTF-8 stays exact):
//   load        PATH-OF-THIS-DLL
//   JNI_CreateJavaVM  version=0x00010006  nOptions=N  ignoreUnrecognized=0|1
//   option      INDEX  TEXT
//   cwd         DIRECTORY                (UTF-8)
//   startup-info  std-handles|no-std-handles  whether GetStartupInfoW has
//                                        STARTF_USESTDHANDLES
//   env         Path  VALUE              (or "env-unset  Path")
//   manifest    runLevel  N              0 without a manifest, 1 asInvoker
//   manifest    dpiAware|dpiAwareness|longPathAware  VALUE|none
//                                        the process's manifest as Windows read it
//   created     RESULT
//   FindClass   NAME  ok|missing
//   GetStaticFieldID  CLASS  NAME  SIG  ok|missing
//   SetStaticBooleanField  CLASS  NAME  VALUE
//   GetStaticMethodID  CLASS  NAME  SIG  ok|missing
//   NewStringUTF  BYTES  ok|oom
//   NewObjectArray  LENGTH  ELEMENT-CLASS  INITIAL  ok|oom
//   SetObjectArrayElement  INDEX  BYTES|null
//   CallStaticVoidMethod|...V|...A  CLASS  NAME  SIG
//   main-args   COUNT | null               then one line per element:
//   main-arg    INDEX  BYTES|null
//   handover-args COUNT, handover-arg INDEX BYTES, handover-folder BYTES
//                                    a hand-over method's parameters
//   AttachCurrentThreadAsDaemon  RESULT  the thread is the attached one from then
//   foreground  set|refused  front|behind  SetForegroundWindow's result, and
//                                    whether the window is the foreground one
//   NewGlobalRef  KIND  TEXT
//   throw       CLASS
//   stdin       BYTES|none               the line main read (none: no input)
//   GetObjectClass  CLASS,  GetMethodID  CLASS  NAME  SIG  ok|missing
//   CallObjectMethod|...V|...A  CLASS  NAME  (toString() of a throwable: its class
//                                   name, dotted, and ": MESSAGE" when it has one)
//   CallStaticObjectMethodV  CLASS  NAME  (forName: then NAME-ASKED  initialize=0|1)
//   CallIntMethodV  CLASS  NAME,  IsInstanceOf  CLASS  CLASS  0|1
//   GetStringUTFChars  BYTES,  ReleaseStringUTFChars  BYTES,  Throw  CLASS
//   ExceptionCheck  0|1,  ExceptionOccurred  CLASS|null,
//   ExceptionDescribe  CLASS|none,  ExceptionClear  CLASS|none
//   DeleteLocalRef  KIND  TEXT,  EnsureLocalCapacity  N
//   DetachCurrentThread  CLASS|none  RESULT   the exception pending at detach,
//                                    which a VM hands to the thread's handler
//   DestroyJavaVM,  refs  live=N  peak=N
//   pending     FUNCTION  CLASS      a call made while an exception is pending
//   fault       FUNCTION  WHAT       a call no VM would survive or honour
//   unexpected  env|invoke  SLOT     a function the stand-in does not offer;
//                                    the process then ends with status 0xBAD1
//   detach      exit|unload
//   hook        INDEX  abort|exit|vfprintf   an option naming a hook (not
//                                            logged as "option")
//   abort-hook  called|returned|none,  exit-hook  N|none
#include <windows.h>

// Declares the exports below as defined here rather than imported.
#define _JNI_IMPLEMENTATION_
#include <jni.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "standin_log.h"

namespace {

constexpr UINT kUnexpectedCallStatus = 0xBAD1;
constexpr char kSystemClass[] = "com/zem/common/model/system/ZemSystem";
constexpr char kStringClass[] = "java/lang/String";

// --- log -----------------------------------------------------------------

std::wstring wideEnv(const wchar_t* name, bool* present = nullptr) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (present) *present = n != 0;
    if (n == 0) return std::wstring();
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, &value[0], n);
    value.resize(n);
    return value;
}

std::string env(const char* name) {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

void record(std::initializer_list<std::string> fields) {
    static const std::wstring path = wideEnv(L"STANDIN_JVM_LOG");
    if (path.empty()) return;
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
    line += "\n";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

bool listed(const char* variable, const char* name) {
    if (!name) return false;
    const std::string list = env(variable);
    size_t p = 0;
    while (p <= list.size()) {
        size_t end = list.find(',', p);
        if (end == std::string::npos) end = list.size();
        if (list.compare(p, end - p, name) == 0 && std::strlen(name) == end - p) return true;
        p = end + 1;
    }
    return false;
}

// --- objects and references ------------------------------------------------

// An Object of kind Object is one of reflection's (a class loader, a method): its text is its class,
// its message a method's declaring class.
enum class Kind { Class, String, Array, Throwable, Object };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Class: return "class";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Throwable: return "throwable";
        case Kind::Object: return "object";
    }
    return "?";
}

struct Object {
    Kind kind;
    std::string text;  // class name, string bytes, array element class, throwable class
    std::vector<Object*> elements;
    std::string message;  // a throwable's
};

// A local reference: what JNI hands out and takes back.
struct Ref {
    Object* object;
    bool deleted;
};

struct Member {
    Object* owner;
    std::string name;
    std::string signature;
};

struct State {
    bool created = false;
    bool destroyed = false;
    bool detached = false;
    DWORD thread = 0;
    DWORD daemonThread = 0;  // attached with AttachCurrentThreadAsDaemon
    Object* pending = nullptr;
    std::set<Ref*> refs;
    std::set<Member*> members;
    std::set<const char*> utfChars;  // handed out by GetStringUTFChars, not yet released
    size_t liveRefs = 0;
    size_t peakRefs = 0;
    int newStringCalls = 0;
    int newArrayCalls = 0;
} state;

// The file of -XX:DumpLoadedClassList= with STANDIN_JVM_ARCHIVE=1, written as the VM ends.
std::string archiveAtExit;

// 10240 bytes, 0 to 255 over and over, into `path`; recorded as `what`.
void writeMadeUpFile(const std::string& path, const char* what) {
    std::string bytes;
    for (int i = 0; i < 10240; ++i) bytes += static_cast<char>(i % 256);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool whole = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    record({what, whole ? "written" : "failed", escape(path)});
}

void writeArchive() {
    if (archiveAtExit.empty()) return;
    writeMadeUpFile(archiveAtExit, "archive");
    archiveAtExit.clear();
}

// Whether the process has a console window: the console exe's dump, which the user could click into.
[[maybe_unused]] void recordConsoleWindow() { record({"console-window", GetConsoleWindow() ? "shown" : "none"}); }

// -Xshare:dump: the VM writes the archive while it is created and ends the process. Unused in the
// variant without JNI_CreateJavaVM.
[[maybe_unused]] void dumpArchive(const std::string& output) {
    recordConsoleWindow();
    const std::string status = env("STANDIN_JVM_DUMP_STATUS");
    if (status.empty()) {
        writeMadeUpFile(output, "dump");
        const char line[] = "Dumping shared data\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, nullptr);
    }
    record({"dump-exit", status.empty() ? "0" : status});
    ExitProcess(static_cast<UINT>(std::atoi(status.c_str())));
}

Object* newObject(Kind kind, std::string text) { return new Object{kind, std::move(text), {}, {}}; }

jobject newRef(Object* object) {
    Ref* ref = new Ref{object, false};
    state.refs.insert(ref);
    if (++state.liveRefs > state.peakRefs) state.peakRefs = state.liveRefs;
    return reinterpret_cast<jobject>(ref);
}

void fault(const char* function, const std::string& what) { record({"fault", function, what}); }

// The object behind a reference, or null (with a fault) for a reference that
// is not a live one of the wanted kind.
Object* deref(const char* function, jobject handle, Kind kind, bool nullAllowed = false) {
    if (!handle) {
        if (!nullAllowed) fault(function, std::string("null ") + kindName(kind));
        return nullptr;
    }
    Ref* ref = reinterpret_cast<Ref*>(handle);
    if (!state.refs.count(ref)) {
        fault(function, "not a reference");
        return nullptr;
    }
    if (ref->deleted) {
        fault(function, "deleted reference");
        return nullptr;
    }
    if (ref->object->kind != kind) {
        fault(function, std::string(kindName(ref->object->kind)) + " where " + kindName(kind) + " expected");
        return nullptr;
    }
    return ref->object;
}

Member* member(const char* function, const void* id) {
    Member* m = static_cast<Member*>(const_cast<void*>(id));
    if (!m || !state.members.count(m)) {
        fault(function, "not an id");
        return nullptr;
    }
    return m;
}

void raise(const std::string& throwableClass) { state.pending = newObject(Kind::Throwable, throwableClass); }

// Every JNIEnv function starts here: it must be the creating thread, the VM
// must still be up, and (unless the function is one JNI allows then) no
// exception may be pending.
void enter(const char* function, bool allowedWhilePending = false) {
    if (!state.created || state.destroyed) fault(function, "no VM");
    const bool daemon = state.daemonThread && GetCurrentThreadId() == state.daemonThread;
    if (GetCurrentThreadId() != state.thread && !daemon) fault(function, "other thread");
    if (state.detached && !daemon) fault(function, "detached thread");
    if (state.pending && !allowedWhilePending) record({"pending", function, escape(state.pending->text)});
}

// --- the VM's hooks ----------------------------------------------------------

constexpr UINT kAbortReturnedStatus = 0xAB;

using AbortHook = void(JNICALL*)();
using ExitHook = void(JNICALL*)(jint);
using PrintHook = jint(JNICALL*)(FILE*, const char*, va_list);

struct Hooks {
    AbortHook abort = nullptr;
    ExitHook exit = nullptr;
    PrintHook print = nullptr;
} hooks;

[[maybe_unused]] bool isHook(const char* option) {
    return option && (std::strcmp(option, "abort") == 0 || std::strcmp(option, "exit") == 0 ||
                      std::strcmp(option, "vfprintf") == 0);
}

[[maybe_unused]] void takeHook(const JavaVMOption& option) {
    if (std::strcmp(option.optionString, "abort") == 0) hooks.abort = reinterpret_cast<AbortHook>(option.extraInfo);
    if (std::strcmp(option.optionString, "exit") == 0) hooks.exit = reinterpret_cast<ExitHook>(option.extraInfo);
    if (std::strcmp(option.optionString, "vfprintf") == 0) hooks.print = reinterpret_cast<PrintHook>(option.extraInfo);
}


// Calls a hook through `call`. On 32-bit Windows a JNICALL (__stdcall) hook takes its arguments off
// the stack itself; one of another convention leaves the stack pointer moved, which is logged as a
// fault here rather than left to corrupt the caller's frame unseen.
template <typename Call>
void callHook([[maybe_unused]] const char* name, Call call) {
#ifdef __i386__
    void* before;
    void* after;
    asm volatile("movl %%esp, %0" : "=r"(before) : : "memory");
    call();
    asm volatile("movl %%esp, %0" : "=r"(after) : : "memory");
    if (before != after) fault(name, "stack pointer moved by " + std::to_string(static_cast<char*>(before) - static_cast<char*>(after)));
#else
    call();
#endif
}

// Prints as HotSpot's jio_vfprintf does: through the hook, with the stream of the C runtime this
// library was built with, when there is one.
void vmPrint(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (hooks.print) {
        callHook("vfprintf-hook", [&] { hooks.print(stream, format, args); });
    } else {
        std::vfprintf(stream, format, args);
        std::fflush(stream);
    }
    va_end(args);
}

// HotSpot writes its reason for a heap it cannot reserve to standard output.
void printAbortReason() {
    vmPrint(stdout, "Error occurred during initialization of VM\n");
    vmPrint(stdout, "Could not reserve enough space for %dKB object heap%s", 3145728, "\n");
}

DWORD WINAPI holdStreams(void* held) {
    _lock_file(stdout);
    _lock_file(stderr);
    SetEvent(static_cast<HANDLE>(held));
    Sleep(INFINITE);
    return 0;
}

// From now on any use of stdout or stderr, by this library or by a hook, waits for ever.
void lockStreams() {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, holdStreams, held, 0, nullptr));
    WaitForSingleObject(held, INFINITE);
}

void recordAbortHook() { record({"abort-hook", hooks.abort ? "called" : "none"}); }

[[noreturn]] void runAbortHook() {
    if (hooks.abort) {
        hooks.abort();
        record({"abort-hook", "returned"});
    }
    ExitProcess(kAbortReturnedStatus);
}

[[noreturn]] void callAbortHook() {
    recordAbortHook();
    runAbortHook();
}

[[noreturn]] void vmAborts() {
    printAbortReason();
    lockStreams();
    callAbortHook();
}

DWORD WINAPI vmThreadAborts(void*) { vmAborts(); }

HANDLE startThread(LPTHREAD_START_ROUTINE function, void* argument = nullptr) {
    return CreateThread(nullptr, 0, function, argument, 0, nullptr);
}

// A VM thread of its own ends the process, while the caller waits in JNI_CreateJavaVM.
[[noreturn, maybe_unused]] void abortOnAnotherThread() {
    WaitForSingleObject(startThread(vmThreadAborts), INFINITE);
    ExitProcess(kAbortReturnedStatus);
}

BOOL CALLBACK anyWindow(HWND, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

// A VM thread of its own ends the process, and JNI_CreateJavaVM returns as soon as that thread's
// abort hook has a window up: the launch must not go on under it.
[[maybe_unused]] void abortWhileCreationReturns() {
    DWORD aborting = 0;
    CloseHandle(CreateThread(nullptr, 0, vmThreadAborts, nullptr, 0, &aborting));
    for (bool shown = false; !shown; Sleep(20)) EnumThreadWindows(aborting, anyWindow, reinterpret_cast<LPARAM>(&shown));
}

HANDLE bothPrinted[2];
HANDLE abortTogether;

// Each thread's record is written before the two are let go: one written after would race the first
// hook's message, which ends the process once it is pressed, and the log would depend on the timing.
DWORD WINAPI vmThreadAbortsWithAnother(void* printed) {
    printAbortReason();
    recordAbortHook();
    SetEvent(static_cast<HANDLE>(printed));
    WaitForSingleObject(abortTogether, INFINITE);
    runAbortHook();
}

// Two VM threads end the process at the same moment, while the caller waits in JNI_CreateJavaVM.
[[noreturn, maybe_unused]] void abortOnTwoThreads() {
    abortTogether = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[2];
    // One thread after the other up to the abort: 32-bit Wine under qemu does not survive two threads
    // that start at the same moment.
    for (int i = 0; i < 2; ++i) {
        bothPrinted[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        threads[i] = startThread(vmThreadAbortsWithAnother, bothPrinted[i]);
        WaitForSingleObject(bothPrinted[i], INFINITE);
    }
    lockStreams();
    SetEvent(abortTogether);
    WaitForMultipleObjects(2, threads, TRUE, INFINITE);
    ExitProcess(kAbortReturnedStatus);
}

// --- JNIEnv functions -------------------------------------------------------

jclass JNICALL FindClass(JNIEnv*, const char* name) {
    enter("FindClass");
    if (!name || listed("STANDIN_JVM_NO_CLASS", name)) {
        record({"FindClass", escape(name), "missing"});
        raise("java/lang/NoClassDefFoundError");
        return nullptr;
    }
    record({"FindClass", escape(name), "ok"});
    return static_cast<jclass>(newRef(newObject(Kind::Class, name)));
}

// Records a field or method lookup; a found member gets an ID, a missing one raises `error`.
Member* lookedUp(const char* call, Object* owner, const char* name, const char* sig, bool exists,
                 const char* error) {
    record({call, owner ? escape(owner->text) : "?", escape(name), escape(sig), exists ? "ok" : "missing"});
    if (!exists) {
        raise(error);
        return nullptr;
    }
    Member* m = new Member{owner, name, sig};
    state.members.insert(m);
    return m;
}

jfieldID JNICALL GetStaticFieldID(JNIEnv*, jclass clazz, const char* name, const char* sig) {
    enter("GetStaticFieldID");
    Object* owner = deref("GetStaticFieldID", clazz, Kind::Class);
    const bool exists = owner && name && sig && owner->text == kSystemClass &&
                        std::strcmp(name, "testModeCapable") == 0 && std::strcmp(sig, "Z") == 0 &&
                        !listed("STANDIN_JVM_NO_FIELD", name);
    return reinterpret_cast<jfieldID>(
        lookedUp("GetStaticFieldID", owner, name, sig, exists, "java/lang/NoSuchFieldError"));
}

void JNICALL SetStaticBooleanField(JNIEnv*, jclass clazz, jfieldID fieldID, jboolean value) {
    enter("SetStaticBooleanField");
    Object* owner = deref("SetStaticBooleanField", clazz, Kind::Class);
    Member* m = member("SetStaticBooleanField", fieldID);
    if (m && owner && m->owner->text != owner->text) fault("SetStaticBooleanField", "field of another class");
    if (m && m->signature != "Z") fault("SetStaticBooleanField", "not a boolean field");
    record({"SetStaticBooleanField", owner ? escape(owner->text) : "?", m ? escape(m->name) : "?",
            std::to_string(static_cast<int>(value))});
}

constexpr char kHandOverSignature[] = "([Ljava/lang/String;Ljava/lang/String;)V";

// The methods of the JDK's own classes that a dry run calls: class, name, signature.
constexpr const char* kReflection[][3] = {
    {"java/lang/ClassLoader", "getSystemClassLoader", "()Ljava/lang/ClassLoader;"},
    {"java/lang/Class", "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;"},
    {"java/lang/Class", "getMethod", "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;"},
    {"java/lang/Class", "getDeclaredMethod", "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;"},
    {"java/lang/Class", "getSuperclass", "()Ljava/lang/Class;"},
    {"java/lang/Class", "getName", "()Ljava/lang/String;"},
    {"java/lang/reflect/Method", "getModifiers", "()I"},
    {"java/lang/reflect/Method", "getReturnType", "()Ljava/lang/Class;"},
};

bool reflective(const Object* owner, const char* name, const char* sig) {
    for (const auto& method : kReflection)
        if (owner && name && sig && owner->text == method[0] && std::strcmp(name, method[1]) == 0 && std::strcmp(sig, method[2]) == 0)
            return true;
    return false;
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass clazz, const char* name, const char* sig) {
    enter("GetStaticMethodID");
    Object* owner = deref("GetStaticMethodID", clazz, Kind::Class);
    const bool main = name && std::strcmp(name, "main") == 0;
    const bool exists = reflective(owner, name, sig) ||
                        (owner && name && sig &&
                         ((main && std::strcmp(sig, "([Ljava/lang/String;)V") == 0) ||
                          (!main && std::strcmp(sig, kHandOverSignature) == 0)) &&
                         !listed("STANDIN_JVM_NO_METHOD", name));
    return reinterpret_cast<jmethodID>(
        lookedUp("GetStaticMethodID", owner, name, sig, exists, "java/lang/NoSuchMethodError"));
}

// Whether this is the call of NewStringUTF/NewObjectArray that is to fail.
bool outOfMemory(const char* function, int call) {
    const std::string request = env("STANDIN_JVM_OOM");
    const size_t colon = request.find(':');
    if (request.compare(0, colon, function) != 0) return false;
    const int nth = colon == std::string::npos ? 1 : std::atoi(request.c_str() + colon + 1);
    return call == nth;
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* bytes) {
    enter("NewStringUTF");
    if (!bytes) fault("NewStringUTF", "null text");
    if (outOfMemory("NewStringUTF", ++state.newStringCalls)) {
        record({"NewStringUTF", escape(bytes), "oom"});
        raise("java/lang/OutOfMemoryError");
        return nullptr;
    }
    record({"NewStringUTF", escape(bytes), "ok"});
    return static_cast<jstring>(newRef(newObject(Kind::String, bytes ? bytes : "")));
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass elementClass, jobject initialElement) {
    enter("NewObjectArray");
    Object* element = deref("NewObjectArray", elementClass, Kind::Class);
    // A dry run's Class[] of reflection holds a class.
    const Kind initialKind = element && element->text == "java/lang/Class" ? Kind::Class : Kind::String;
    Object* initial = deref("NewObjectArray", initialElement, initialKind, true);
    if (length < 0) {
        fault("NewObjectArray", "negative length");
        raise("java/lang/NegativeArraySizeException");
        return nullptr;
    }
    const bool oom = outOfMemory("NewObjectArray", ++state.newArrayCalls);
    record({"NewObjectArray", std::to_string(length), element ? escape(element->text) : "?",
            initial ? escape(initial->text) : "null", oom ? "oom" : "ok"});
    if (oom) {
        raise("java/lang/OutOfMemoryError");
        return nullptr;
    }
    Object* array = newObject(Kind::Array, element ? element->text : "?");
    array->elements.assign(static_cast<size_t>(length), initial);
    return static_cast<jobjectArray>(newRef(array));
}

void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray array, jsize index, jobject value) {
    enter("SetObjectArrayElement");
    Object* a = deref("SetObjectArrayElement", array, Kind::Array);
    Object* v = deref("SetObjectArrayElement", value, Kind::String, true);
    record({"SetObjectArrayElement", std::to_string(index), v ? escape(v->text) : "null"});
    if (!a) return;
    if (index < 0 || static_cast<size_t>(index) >= a->elements.size()) {
        fault("SetObjectArrayElement", "index out of range");
        raise("java/lang/ArrayIndexOutOfBoundsException");
        return;
    }
    if (v && a->text != kStringClass) fault("SetObjectArrayElement", "string stored in " + a->text + " array");
    a->elements[static_cast<size_t>(index)] = v;
}

// The arguments of a static void method, by its signature: only the reference
// ones are kept. va_list and jvalue[] are read through one of these.
struct ArgReader {
    virtual jobject object() = 0;
    virtual void skip(char type) = 0;
    virtual ~ArgReader() = default;
};

struct VaReader : ArgReader {
    va_list* args;
    explicit VaReader(va_list* a) : args(a) {}
    jobject object() override { return va_arg(*args, jobject); }
    void skip(char type) override {
        if (type == 'J')
            (void)va_arg(*args, jlong);
        else if (type == 'F' || type == 'D')
            (void)va_arg(*args, double);
        else
            (void)va_arg(*args, int);
    }
};

struct ArrayReader : ArgReader {
    const jvalue* values;
    explicit ArrayReader(const jvalue* v) : values(v) {}
    jobject object() override { return (values++)->l; }
    void skip(char) override { ++values; }
};

// Whether a hand-over method was called; its window comes once main's wait is over, after the later
// start has ended, since the bench takes another process's window that shows up during a run for a
// crash report.
bool handedOver = false;

// What an application does with a hand-over: its window to the front, which Windows allows a process
// only while it holds the foreground right or was let take it (AllowSetForegroundWindow).
void bringWindowToFront() {
    HWND window = CreateWindowExW(0, L"STATIC", L"stand-in window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    const BOOL set = window && SetForegroundWindow(window);
    record({"foreground", set ? "set" : "refused", window && GetForegroundWindow() == window ? "front" : "behind"});
    if (window) DestroyWindow(window);
}

// What the STANDIN_JVM_STDOUT and STANDIN_JVM_STDIN modes ask of main: the standard handles, as
// java.io.FileDescriptor's in and out use them.
void useStandardStreams() {
    const std::string text = env("STANDIN_JVM_STDOUT");
    if (!text.empty()) {
        const std::string line = text + "\r\n";
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (env("STANDIN_JVM_STDIN") != "1") return;
    std::string line;
    char c = 0;
    DWORD read = 0;
    bool any = false;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr) && read == 1) {
        any = true;
        if (c == '\n') break;
        if (c != '\r') line += c;
    }
    record({"stdin", any ? escape(line) : "none"});
}

// STANDIN_JVM_HANDOVER_EXIT=MS[:N]: a hand-over method that ends the process, without the exit
// hook, or through it as System.exit(N) does.
[[noreturn]] void handOverExits(const std::string& value) {
    Sleep(std::atoi(value.c_str()));
    const size_t colon = value.find(':');
    if (colon == std::string::npos) ExitProcess(0);
    const jint status = std::atoi(value.c_str() + colon + 1);
    record({"exit-hook", hooks.exit ? std::to_string(status) : "none"});
    if (hooks.exit) callHook("exit-hook", [&] { hooks.exit(status); });
    ExitProcess(static_cast<UINT>(status));
}

void callStaticVoid(const char* function, jclass clazz, jmethodID methodID, ArgReader& reader) {
    enter(function);
    Object* owner = deref(function, clazz, Kind::Class);
    Member* m = member(function, methodID);
    record({function, owner ? escape(owner->text) : "?", m ? escape(m->name) : "?", m ? escape(m->signature) : "?"});
    if (!m) return;
    if (owner && owner->text != m->owner->text) fault(function, "method of another class");
    if (m->signature.back() != 'V') fault(function, "method does not return void");
    // Walk the parameter list: "([Ljava/lang/String;)V" has one reference.
    std::vector<jobject> objects;
    for (size_t i = 1; i < m->signature.size() && m->signature[i] != ')'; ++i) {
        const size_t start = i;
        while (m->signature[i] == '[') ++i;
        if (m->signature[i] == 'L') i = m->signature.find(';', i);
        if (i > start || m->signature[i] == ';')
            objects.push_back(reader.object());
        else
            reader.skip(m->signature[i]);
    }
    if (m->name == "main" && objects.size() == 1) {
        Object* args = deref(function, objects[0], Kind::Array, true);
        if (!args) {
            record({"main-args", "null"});
        } else {
            if (args->text != kStringClass) fault(function, "main called with " + args->text + " array");
            record({"main-args", std::to_string(args->elements.size())});
            for (size_t i = 0; i < args->elements.size(); ++i)
                record({"main-arg", std::to_string(i), args->elements[i] ? escape(args->elements[i]->text) : "null"});
        }
    }
    if (m->signature == kHandOverSignature && objects.size() == 2) {
        Object* args = deref(function, objects[0], Kind::Array);
        if (args) {
            record({"handover-args", std::to_string(args->elements.size())});
            for (size_t i = 0; i < args->elements.size(); ++i)
                record({"handover-arg", std::to_string(i), args->elements[i] ? escape(args->elements[i]->text) : "null"});
        }
        Object* folder = deref(function, objects[1], Kind::String);
        if (folder) record({"handover-folder", escape(folder->text)});
        if (!env("STANDIN_JVM_HANDOVER_EXIT").empty()) handOverExits(env("STANDIN_JVM_HANDOVER_EXIT"));
        handedOver = true;
        return;
    }
    if (m->name == "main" && !env("STANDIN_JVM_MAIN_WAIT").empty()) {
        Sleep(std::atoi(env("STANDIN_JVM_MAIN_WAIT").c_str()));
        if (handedOver && env("STANDIN_JVM_HANDOVER_WINDOW") == "1") bringWindowToFront();
    }
    if (m->name == "main") useStandardStreams();
    if (env("STANDIN_JVM_ABORT") == "main") {
        // After creation the hook returns and the process ends through ExitProcess, whose flush of
        // the streams must not wait for a lock.
        printAbortReason();
        callAbortHook();
    }
    if (!env("STANDIN_JVM_EXIT").empty()) {
        const jint status = std::atoi(env("STANDIN_JVM_EXIT").c_str());
        record({"exit-hook", hooks.exit ? std::to_string(status) : "none"});
        writeArchive();
        if (hooks.exit) callHook("exit-hook", [&] { hooks.exit(status); });
        ExitProcess(static_cast<UINT>(status));
    }
    const std::string thrown = env("STANDIN_JVM_THROW");
    if (!thrown.empty()) {
        const size_t colon = thrown.find(':');
        record({"throw", escape(thrown.substr(0, colon))});
        raise(thrown.substr(0, colon));
        if (colon != std::string::npos) state.pending->message = thrown.substr(colon + 1);
    }
}

void JNICALL CallStaticVoidMethod(JNIEnv*, jclass clazz, jmethodID methodID, ...) {
    va_list args;
    va_start(args, methodID);
    VaReader reader(&args);
    callStaticVoid("CallStaticVoidMethod", clazz, methodID, reader);
    va_end(args);
}

void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass clazz, jmethodID methodID, va_list args) {
    va_list copy;
    va_copy(copy, args);
    VaReader reader(&copy);
    callStaticVoid("CallStaticVoidMethodV", clazz, methodID, reader);
    va_end(copy);
}

void JNICALL CallStaticVoidMethodA(JNIEnv*, jclass clazz, jmethodID methodID, const jvalue* args) {
    ArrayReader reader(args);
    callStaticVoid("CallStaticVoidMethodA", clazz, methodID, reader);
}

jboolean JNICALL ExceptionCheck(JNIEnv*) {
    enter("ExceptionCheck", true);
    record({"ExceptionCheck", state.pending ? "1" : "0"});
    return state.pending ? JNI_TRUE : JNI_FALSE;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv*) {
    enter("ExceptionOccurred", true);
    record({"ExceptionOccurred", state.pending ? escape(state.pending->text) : "null"});
    return state.pending ? static_cast<jthrowable>(newRef(state.pending)) : nullptr;
}

void JNICALL ExceptionDescribe(JNIEnv*) {
    enter("ExceptionDescribe", true);
    record({"ExceptionDescribe", state.pending ? escape(state.pending->text) : "none"});
    // Describing an exception clears it, as in every VM.
    state.pending = nullptr;
}

void JNICALL ExceptionClear(JNIEnv*) {
    enter("ExceptionClear", true);
    record({"ExceptionClear", state.pending ? escape(state.pending->text) : "none"});
    state.pending = nullptr;
}

// --- what a launch trace reads of an exception ---------------------------------

jclass JNICALL GetObjectClass(JNIEnv*, jobject obj) {
    enter("GetObjectClass");
    Object* object = deref("GetObjectClass", obj, Kind::Throwable);
    record({"GetObjectClass", object ? escape(object->text) : "?"});
    return object ? static_cast<jclass>(newRef(newObject(Kind::Class, object->text))) : nullptr;
}

jmethodID JNICALL GetMethodID(JNIEnv*, jclass clazz, const char* name, const char* sig) {
    enter("GetMethodID");
    Object* owner = deref("GetMethodID", clazz, Kind::Class);
    const bool exists = reflective(owner, name, sig) ||
                        (owner && name && sig && std::strcmp(name, "toString") == 0 && std::strcmp(sig, "()Ljava/lang/String;") == 0);
    return reinterpret_cast<jmethodID>(lookedUp("GetMethodID", owner, name, sig, exists, "java/lang/NoSuchMethodError"));
}

// A dry run's reflection on the classes of the stand-in, which all declare a public static void main
// and extend nothing.
jobject reflect(const char* function, jobject obj, Member* m) {
    if (m->name == "getMethod" || m->name == "getDeclaredMethod") {
        Object* type = deref(function, obj, Kind::Class);
        if (listed("STANDIN_JVM_NO_METHOD", "main")) {
            raise("java/lang/NoSuchMethodException");
            return nullptr;
        }
        Object* method = newObject(Kind::Object, "java/lang/reflect/Method");
        method->message = type ? type->text : "?";
        return newRef(method);
    }
    if (m->name == "getSuperclass") return nullptr;
    if (m->name == "getReturnType") return newRef(newObject(Kind::Class, "void"));
    Object* type = deref(function, obj, Kind::Class);
    std::string name = type ? type->text : "?";
    for (char& c : name)
        if (c == '/') c = '.';
    return newRef(newObject(Kind::String, name));
}

// toString() takes no arguments, so the three forms of the call differ only in name.
jobject callObject(const char* function, jobject obj, jmethodID methodID) {
    enter(function);
    Member* m = member(function, methodID);
    if (m && m->name != "toString") {
        record({function, escape(m->owner->text), escape(m->name)});
        return reflect(function, obj, m);
    }
    Object* target = deref(function, obj, Kind::Throwable);
    record({function, target ? escape(target->text) : "?", m ? escape(m->name) : "?"});
    if (!target || !m) return nullptr;
    if (m->owner->text != target->text) fault(function, "method of another class");
    std::string text = target->text;
    for (char& c : text)
        if (c == '/') c = '.';
    if (!target->message.empty()) text += ": " + target->message;
    return newRef(newObject(Kind::String, text));
}

jobject JNICALL CallObjectMethod(JNIEnv*, jobject obj, jmethodID methodID, ...) {
    return callObject("CallObjectMethod", obj, methodID);
}

jobject JNICALL CallObjectMethodV(JNIEnv*, jobject obj, jmethodID methodID, va_list) {
    return callObject("CallObjectMethodV", obj, methodID);
}

jobject JNICALL CallObjectMethodA(JNIEnv*, jobject obj, jmethodID methodID, const jvalue*) {
    return callObject("CallObjectMethodA", obj, methodID);
}

// JNI's C++ calls with "..." hand over to the forms with a va_list.
jint JNICALL CallIntMethodV(JNIEnv*, jobject obj, jmethodID methodID, va_list) {
    enter("CallIntMethodV");
    Object* method = deref("CallIntMethodV", obj, Kind::Object);
    Member* m = member("CallIntMethodV", methodID);
    record({"CallIntMethodV", method ? escape(method->text) : "?", m ? escape(m->name) : "?"});
    // public static
    return 0x0001 | 0x0008;
}

jobject JNICALL CallStaticObjectMethodV(JNIEnv*, jclass clazz, jmethodID methodID, va_list arguments) {
    enter("CallStaticObjectMethodV");
    Object* owner = deref("CallStaticObjectMethodV", clazz, Kind::Class);
    Member* m = member("CallStaticObjectMethodV", methodID);
    if (!owner || !m) return nullptr;
    if (m->name != "forName") {
        record({"CallStaticObjectMethodV", escape(owner->text), escape(m->name)});
        return newRef(newObject(Kind::Object, "java/lang/ClassLoader"));
    }
    va_list args;
    va_copy(args, arguments);
    Object* name = deref("CallStaticObjectMethodV", va_arg(args, jobject), Kind::String);
    const int initialize = va_arg(args, int);
    deref("CallStaticObjectMethodV", va_arg(args, jobject), Kind::Object);
    va_end(args);
    std::string slashed = name ? name->text : "?";
    for (char& c : slashed)
        if (c == '.') c = '/';
    record({"CallStaticObjectMethodV", escape(owner->text), "forName", escape(slashed), "initialize=" + std::to_string(initialize)});
    if (listed("STANDIN_JVM_NO_CLASS", slashed.c_str())) {
        raise("java/lang/ClassNotFoundException");
        return nullptr;
    }
    return newRef(newObject(Kind::Class, slashed));
}

jboolean JNICALL IsInstanceOf(JNIEnv*, jobject obj, jclass clazz) {
    enter("IsInstanceOf");
    Object* type = deref("IsInstanceOf", clazz, Kind::Class);
    const Ref* ref = reinterpret_cast<const Ref*>(obj);
    const bool live = obj && state.refs.count(const_cast<Ref*>(ref)) && !ref->deleted;
    if (!live) fault("IsInstanceOf", "not a live reference");
    const bool is = live && type && ref->object->text == type->text;
    record({"IsInstanceOf", live ? escape(ref->object->text) : "?", type ? escape(type->text) : "?", is ? "1" : "0"});
    return is ? JNI_TRUE : JNI_FALSE;
}

const char* JNICALL GetStringUTFChars(JNIEnv*, jstring str, jboolean* isCopy) {
    enter("GetStringUTFChars");
    Object* string = deref("GetStringUTFChars", str, Kind::String);
    record({"GetStringUTFChars", string ? escape(string->text) : "?"});
    if (!string) return nullptr;
    if (isCopy) *isCopy = JNI_TRUE;
    char* chars = new char[string->text.size() + 1];
    std::memcpy(chars, string->text.c_str(), string->text.size() + 1);
    state.utfChars.insert(chars);
    return chars;
}

void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring str, const char* chars) {
    enter("ReleaseStringUTFChars", true);
    Object* string = deref("ReleaseStringUTFChars", str, Kind::String);
    record({"ReleaseStringUTFChars", string ? escape(string->text) : "?"});
    if (!state.utfChars.erase(chars)) {
        fault("ReleaseStringUTFChars", "characters not handed out");
        return;
    }
    delete[] chars;
}

jint JNICALL Throw(JNIEnv*, jthrowable obj) {
    enter("Throw");
    Object* thrown = deref("Throw", obj, Kind::Throwable);
    record({"Throw", thrown ? escape(thrown->text) : "?"});
    if (!thrown) return JNI_ERR;
    state.pending = thrown;
    return JNI_OK;
}

void JNICALL DeleteLocalRef(JNIEnv*, jobject obj) {
    enter("DeleteLocalRef", true);
    if (!obj) {
        record({"DeleteLocalRef", "null", ""});
        return;
    }
    Ref* ref = reinterpret_cast<Ref*>(obj);
    if (!state.refs.count(ref)) {
        fault("DeleteLocalRef", "not a reference");
        return;
    }
    record({"DeleteLocalRef", kindName(ref->object->kind), escape(ref->object->text)});
    if (ref->deleted) {
        fault("DeleteLocalRef", "deleted twice");
        return;
    }
    ref->deleted = true;
    --state.liveRefs;
}

jint JNICALL EnsureLocalCapacity(JNIEnv*, jint capacity) {
    enter("EnsureLocalCapacity");
    record({"EnsureLocalCapacity", std::to_string(capacity)});
    return JNI_OK;
}

// --- JavaVM functions --------------------------------------------------------

extern JNIEnv envInstance;

jint JNICALL AttachCurrentThreadAsDaemon(JavaVM*, void** penv, void*) {
    const bool ok = state.created && !state.destroyed && !state.daemonThread;
    if (ok) state.daemonThread = GetCurrentThreadId();
    record({"AttachCurrentThreadAsDaemon", ok ? "0" : "-1"});
    if (ok) *penv = &envInstance;
    return ok ? JNI_OK : JNI_ERR;
}

jobject JNICALL NewGlobalRef(JNIEnv*, jobject object) {
    enter("NewGlobalRef");
    Ref* ref = reinterpret_cast<Ref*>(object);
    if (!ref || !state.refs.count(ref)) {
        fault("NewGlobalRef", "not a live reference");
        return nullptr;
    }
    record({"NewGlobalRef", kindName(ref->object->kind), escape(ref->object->text)});
    // Never deleted: a global reference is not counted among the local ones.
    Ref* global = new Ref{ref->object, false};
    state.refs.insert(global);
    return reinterpret_cast<jobject>(global);
}

jint JNICALL DetachCurrentThread(JavaVM*) {
    if (!state.created || state.destroyed) fault("DetachCurrentThread", "no VM");
    if (GetCurrentThreadId() != state.thread) fault("DetachCurrentThread", "other thread");
    if (state.detached) fault("DetachCurrentThread", "detached twice");
    const jint result = env("STANDIN_JVM_DETACH").empty() ? JNI_OK : std::atoi(env("STANDIN_JVM_DETACH").c_str());
    record({"DetachCurrentThread", state.pending ? escape(state.pending->text) : "none", std::to_string(result)});
    if (result == JNI_OK) {
        state.pending = nullptr;
        state.detached = true;
    }
    return result;
}

jint JNICALL DestroyJavaVM(JavaVM*) {
    if (!state.created || state.destroyed) fault("DestroyJavaVM", "no VM");
    if (GetCurrentThreadId() != state.thread) fault("DestroyJavaVM", "other thread");
    if (!state.utfChars.empty()) fault("DestroyJavaVM", "string characters not released");
    record({"DestroyJavaVM"});
    writeArchive();
    record({"refs", "live=" + std::to_string(state.liveRefs), "peak=" + std::to_string(state.peakRefs)});
    state.destroyed = true;
    return JNI_OK;
}

// --- tables -------------------------------------------------------------------

[[noreturn]] void unexpected(const char* table, size_t slot) {
    record({"unexpected", table, std::to_string(slot)});
    ExitProcess(kUnexpectedCallStatus);
}

// Whether whoever started the process handed it standard handles: Wine copies them into a child
// whatever the flags, so only the flag tells a start that passed them from one that did not.
[[maybe_unused]] void recordStartupInfo() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    record({"startup-info", startup.dwFlags & STARTF_USESTDHANDLES ? "std-handles" : "no-std-handles"});
}

// Distinct functions for each slot, so the log can tell which was called.
template <size_t N>
void JNICALL unexpectedEnv() {
    unexpected("env", N);
}

template <size_t N>
void JNICALL unexpectedInvoke() {
    unexpected("invoke", N);
}

template <size_t... I>
std::array<void*, sizeof...(I)> envStubs(std::index_sequence<I...>) {
    return {{reinterpret_cast<void*>(&unexpectedEnv<I>)...}};
}

template <size_t... I>
std::array<void*, sizeof...(I)> invokeStubs(std::index_sequence<I...>) {
    return {{reinterpret_cast<void*>(&unexpectedInvoke<I>)...}};
}

constexpr size_t kEnvSlots = sizeof(JNINativeInterface_) / sizeof(void*);
constexpr size_t kInvokeSlots = sizeof(JNIInvokeInterface_) / sizeof(void*);

JNINativeInterface_ envTable;
JNIInvokeInterface_ invokeTable;
JNIEnv envInstance;
JavaVM vmInstance;

[[maybe_unused]] void buildTables() {
    static_assert(sizeof(JNINativeInterface_) == kEnvSlots * sizeof(void*), "function table has only pointers");
    const auto envSlots = envStubs(std::make_index_sequence<kEnvSlots>());
    std::memcpy(&envTable, envSlots.data(), sizeof envTable);
    const auto invokeSlots = invokeStubs(std::make_index_sequence<kInvokeSlots>());
    std::memcpy(&invokeTable, invokeSlots.data(), sizeof invokeTable);

    envTable.FindClass = FindClass;
    envTable.GetStaticFieldID = GetStaticFieldID;
    envTable.SetStaticBooleanField = SetStaticBooleanField;
    envTable.GetStaticMethodID = GetStaticMethodID;
    envTable.NewObjectArray = NewObjectArray;
    envTable.NewStringUTF = NewStringUTF;
    envTable.SetObjectArrayElement = SetObjectArrayElement;
    envTable.CallStaticVoidMethod = CallStaticVoidMethod;
    envTable.CallStaticVoidMethodV = CallStaticVoidMethodV;
    envTable.CallStaticVoidMethodA = CallStaticVoidMethodA;
    envTable.ExceptionCheck = ExceptionCheck;
    envTable.ExceptionOccurred = ExceptionOccurred;
    envTable.ExceptionClear = ExceptionClear;
    envTable.ExceptionDescribe = ExceptionDescribe;
    envTable.DeleteLocalRef = DeleteLocalRef;
    envTable.EnsureLocalCapacity = EnsureLocalCapacity;
    envTable.GetObjectClass = GetObjectClass;
    envTable.GetMethodID = GetMethodID;
    envTable.CallObjectMethod = CallObjectMethod;
    envTable.CallObjectMethodV = CallObjectMethodV;
    envTable.CallObjectMethodA = CallObjectMethodA;
    envTable.GetStringUTFChars = GetStringUTFChars;
    envTable.CallIntMethodV = CallIntMethodV;
    envTable.CallStaticObjectMethodV = CallStaticObjectMethodV;
    envTable.IsInstanceOf = IsInstanceOf;
    envTable.ReleaseStringUTFChars = ReleaseStringUTFChars;
    envTable.Throw = Throw;
    envTable.NewGlobalRef = NewGlobalRef;
    invokeTable.AttachCurrentThreadAsDaemon = AttachCurrentThreadAsDaemon;
    invokeTable.DetachCurrentThread = DetachCurrentThread;
    invokeTable.DestroyJavaVM = DestroyJavaVM;
    envInstance.functions = &envTable;
    vmInstance.functions = &invokeTable;
}

bool supportedVersion(jint version) {
    switch (version) {
        case JNI_VERSION_1_2:
        case JNI_VERSION_1_4:
        case JNI_VERSION_1_6:
        case JNI_VERSION_1_8:
        case JNI_VERSION_9:
        case JNI_VERSION_10:
            return true;
    }
    return false;
}

[[maybe_unused]] std::string hex(jint value) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(value));
    return buf;
}

// --- the process's manifest ---------------------------------------------------

// What Windows made of the launcher's manifest: a setting it could not find, in a manifest it
// rejected or in the wrong namespace, is "none".
[[maybe_unused]] void recordManifest() {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    SIZE_T size = 0;
    // No flags and no context: the process's default context, the one built from the exe's manifest.
    if (QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &size))
        record({"manifest", "runLevel", std::to_string(static_cast<int>(level.RunLevel))});
    else
        record({"manifest", "runLevel", "error " + std::to_string(GetLastError())});
    const wchar_t* const windowsSettings2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
    const wchar_t* const windowsSettings2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
    const std::pair<const wchar_t*, const wchar_t*> settings[] = {
        {windowsSettings2005, L"dpiAware"},
        {windowsSettings2016, L"dpiAwareness"},
        {windowsSettings2016, L"longPathAware"},
    };
    for (const auto& setting : settings) {
        wchar_t value[256] = L"";
        SIZE_T length = 0;
        const bool found = QueryActCtxSettingsW(0, nullptr, setting.first, setting.second, value,
                                                sizeof value / sizeof value[0], &length);
        record({"manifest", utf8(setting.second), found ? escape(utf8(value)) : "none"});
    }
}

}  // namespace

// --- exports --------------------------------------------------------------------

extern "C" {

#ifndef STANDIN_JVM_WITHOUT_ENTRY
JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** pvm, void** penv, void* vmArgs) {
    const JavaVMInitArgs* args = static_cast<const JavaVMInitArgs*>(vmArgs);
    if (!args) {
        record({"JNI_CreateJavaVM", "no arguments"});
        return JNI_ERR;
    }
    record({"JNI_CreateJavaVM", "version=" + hex(args->version), "nOptions=" + std::to_string(args->nOptions),
            "ignoreUnrecognized=" + std::to_string(static_cast<int>(args->ignoreUnrecognized))});
    bool dumping = false;
    std::string archive;
    for (jint i = 0; i < args->nOptions; ++i) {
        if (isHook(args->options[i].optionString)) {
            record({"hook", std::to_string(i), args->options[i].optionString});
            takeHook(args->options[i]);
        } else {
            record({"option", std::to_string(i), escape(args->options[i].optionString)});
            const std::string option = args->options[i].optionString;
            const std::string listOption = "-XX:DumpLoadedClassList=", archiveOption = "-XX:SharedArchiveFile=";
            if (env("STANDIN_JVM_ARCHIVE") == "1" && option.compare(0, listOption.size(), listOption) == 0)
                archiveAtExit = option.substr(listOption.size());
            if (option == "-Xshare:dump") dumping = true;
            if (option.compare(0, archiveOption.size(), archiveOption) == 0) archive = option.substr(archiveOption.size());
        }
    }

    std::wstring directory(32768, L'\0');
    directory.resize(GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), &directory[0]));
    record({"cwd", escape(utf8(directory))});
    recordStartupInfo();
    bool hasPath = false;
    const std::wstring path = wideEnv(L"Path", &hasPath);
    if (hasPath)
        record({"env", "Path", escape(utf8(path))});
    else
        record({"env-unset", "Path"});
    recordManifest();
    if (dumping) dumpArchive(archive);

    jint result = JNI_OK;
    if (state.created)
        result = JNI_EEXIST;
    else if (!supportedVersion(args->version))
        result = JNI_EVERSION;
    else if (!env("STANDIN_JVM_CREATE").empty())
        result = std::atoi(env("STANDIN_JVM_CREATE").c_str());
    if (env("STANDIN_JVM_PRINT") == "1") {
        // In pieces, as HotSpot's log writes a line.
        vmPrint(stdout, "[%zu options]", static_cast<size_t>(args->nOptions));
        vmPrint(stdout, "%s", " on standard output");
        vmPrint(stdout, "\n");
        // msvcrt writes an exponent of three digits, C99 of two. Longer than a line buffer.
        vmPrint(stderr, "%lld bytes, %.1e, on standard error %s\n", 1LL << 40, static_cast<double>(1LL << 40),
                std::string(3000, 'x').c_str());
    }
    if (env("STANDIN_JVM_ABORT") == "create") vmAborts();
    if (env("STANDIN_JVM_ABORT") == "create-thread") abortOnAnotherThread();
    if (env("STANDIN_JVM_ABORT") == "create-twice") abortOnTwoThreads();
    if (env("STANDIN_JVM_ABORT") == "create-race") abortWhileCreationReturns();
    record({"created", std::to_string(result)});
    if (result != JNI_OK) return result;

    buildTables();
    state.created = true;
    state.thread = GetCurrentThreadId();
    *pvm = &vmInstance;
    *penv = &envInstance;
    return JNI_OK;
}
#endif

#ifdef STANDIN_JVM_IMPORTS_MISSING
__declspec(dllimport) int missing_runtime_version(void);
#endif

JNIEXPORT jint JNICALL JNI_GetDefaultJavaVMInitArgs(void* args) {
    record({"JNI_GetDefaultJavaVMInitArgs"});
#ifdef STANDIN_JVM_IMPORTS_MISSING
    // A call the linker cannot drop keeps the DLL in the import table.
    if (!args) return missing_runtime_version();
#endif
    JavaVMInitArgs* a = static_cast<JavaVMInitArgs*>(args);
    return a && supportedVersion(a->version) ? JNI_OK : JNI_EVERSION;
}

JNIEXPORT jint JNICALL JNI_GetCreatedJavaVMs(JavaVM** vms, jsize size, jsize* count) {
    record({"JNI_GetCreatedJavaVMs"});
    const bool up = state.created && !state.destroyed;
    if (up && size > 0) vms[0] = &vmInstance;
    if (count) *count = up ? 1 : 0;
    return JNI_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(instance, &path[0], static_cast<DWORD>(path.size())));
        record({"load", escape(utf8(path))});
    } else if (reason == DLL_PROCESS_DETACH) {
        record({"detach", reserved ? "exit" : "unload"});
    }
    return TRUE;
}

}  // extern "C"
