#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <vector>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

std::atomic<bool> mainCalledYet{false};

const char* jniResultName(jint result) {
    switch (result) {
        case JNI_OK: return "JNI_OK";
        case JNI_ERR: return "JNI_ERR";
        case JNI_EDETACHED: return "JNI_EDETACHED";
        case JNI_EVERSION: return "JNI_EVERSION";
        case JNI_ENOMEM: return "JNI_ENOMEM";
        case JNI_EEXIST: return "JNI_EEXIST";
        case JNI_EINVAL: return "JNI_EINVAL";
    }
    return "an unknown result";
}

std::string jniResult(jint result) { return std::string(jniResultName(result)) + " (" + std::to_string(result) + ")"; }

// Whether a call raised an exception, which is then cleared: JNI allows no further call with one
// pending.
bool raised(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// A Java string's text as UTF-8: JNI gives it in modified UTF-8, which differs for U+0000 and past
// U+FFFF.
std::string utf8Of(JNIEnv* env, jstring text) {
    std::string utf8;
    if (const char* chars = env->GetStringUTFChars(text, nullptr)) {
        utf8 = utf16ToUtf8(decodeModifiedUtf8(chars));
        env->ReleaseStringUTFChars(text, chars);
    }
    raised(env);
    return utf8;
}

// Calls a method that returns an object; null when it returns none or raises, which is cleared.
jobject callObjectMethod(JNIEnv* env, jobject target, const char* name, const char* signature, ...) {
    jclass type = env->GetObjectClass(target);
    jmethodID method = type ? env->GetMethodID(type, name, signature) : nullptr;
    if (type) env->DeleteLocalRef(type);
    if (raised(env) || !method) return nullptr;
    va_list arguments;
    va_start(arguments, signature);
    jobject result = env->CallObjectMethodV(target, method, arguments);
    va_end(arguments);
    return raised(env) ? nullptr : result;
}

// The exception's toString(), its class and message, as the uncaught-exception handler prints it.
std::string throwableText(JNIEnv* env, jthrowable thrown) {
    jstring description = static_cast<jstring>(callObjectMethod(env, thrown, "toString", "()Ljava/lang/String;"));
    if (!description) return "an exception that cannot describe itself";
    std::string text = utf8Of(env, description);
    env->DeleteLocalRef(description);
    return text;
}

// The exception's text, then each cause's behind "caused by", as the uncaught-exception handler
// prints them; read through a reference the caller holds while no exception is pending. Whatever
// those calls raise is cleared. Each level's references are dropped before the next: the VM sets
// aside only a few dozen for a native frame.
std::string describeThrowable(JNIEnv* env, jthrowable thrown) {
    // A cause chain may loop back on itself.
    constexpr int kDeepestCause = 16;
    std::string text;
    jthrowable level = thrown;
    for (int depth = 0; level && depth < kDeepestCause; ++depth) {
        if (depth > 0) text += "; caused by ";
        text += throwableText(env, level);
        jthrowable cause = static_cast<jthrowable>(callObjectMethod(env, level, "getCause", "()Ljava/lang/Throwable;"));
        if (level != thrown) env->DeleteLocalRef(level);
        level = cause;
    }
    if (level && level != thrown) env->DeleteLocalRef(level);
    return text;
}

// Traces the exception a failed lookup left pending, and clears it; the launch then ends as it
// would have with the exception pending.
void traceLookupFailure(JNIEnv* env, const std::string& what) {
    const std::string exception = takeException(env);
    trace(what + (exception.empty() ? " failed without an exception" : " failed: " + exception));
}

// Reads what main threw for the trace and, when no console shows the thread's stack trace, for a
// box; the exception is taken and thrown again, so that the thread's uncaught-exception handling
// still sees it when the thread detaches. Returns the box's text, empty when none is due.
std::string readMainEnd(JNIEnv* env, bool threw) {
    const bool boxDue = threw && !platform::hasConsole();
    jthrowable thrown = threw && (tracing() || boxDue) ? env->ExceptionOccurred() : nullptr;
    if (!thrown) {
        if (tracing()) trace("main returned");
        return std::string();
    }
    env->ExceptionClear();
    if (tracing()) trace("main threw " + describeThrowable(env, thrown));
    // The first line of the handler's stack trace.
    const std::string box = boxDue ? "Exception in thread \"main\" " + throwableText(env, thrown) : std::string();
    env->Throw(thrown);
    env->DeleteLocalRef(thrown);
    return box;
}

// Text for a Java string, in the modified UTF-8 that NewStringUTF reads.
jstring newString(JNIEnv* env, const std::string& utf8) {
    return env->NewStringUTF(encodeModifiedUtf8(utf8ToUtf16(utf8)).c_str());
}

std::string stringResult(JNIEnv* env, jobject text) {
    if (!text) return std::string();
    std::string utf8 = utf8Of(env, static_cast<jstring>(text));
    env->DeleteLocalRef(text);
    return utf8;
}

// The Main-Class of the jar's manifest, read as the java command reads it for "-jar" (the jar named
// from the working directory, the executable's folder); empty when there is none. Ends the process
// when the jar cannot be opened.
std::string manifestMainClass(JNIEnv* env, const std::string& jar) {
    jclass jarFile = env->FindClass("java/util/jar/JarFile");
    jmethodID open = jarFile ? env->GetMethodID(jarFile, "<init>", "(Ljava/lang/String;)V") : nullptr;
    jobject file = open ? env->NewObject(jarFile, open, newString(env, jar)) : nullptr;
    if (!file) {
        if (tracing()) traceLookupFailure(env, "opening the jar " + jar);
        env->ExceptionClear();
        fatalError(message::kCannotOpenJar, jar.c_str());
    }
    jobject manifest = callObjectMethod(env, file, "getManifest", "()Ljava/util/jar/Manifest;");
    jobject attributes = manifest ? callObjectMethod(env, manifest, "getMainAttributes", "()Ljava/util/jar/Attributes;") : nullptr;
    std::string name = attributes ? stringResult(env, callObjectMethod(env, attributes, "getValue", "(Ljava/lang/String;)Ljava/lang/String;",
                                                                       newString(env, "Main-Class")))
                                  : std::string();
    jclass closeable = env->FindClass("java/io/Closeable");
    jmethodID close = closeable ? env->GetMethodID(closeable, "close", "()V") : nullptr;
    if (close) env->CallVoidMethod(file, close);
    raised(env);
    const size_t first = name.find_first_not_of(" \t");
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (tracing()) trace("the manifest of " + jar + (name.empty() ? " names no Main-Class" : " names the Main-Class " + name));
    return name;
}

// The main class that the descriptor of `module`, a module of the boot layer, names; empty when it
// names none.
std::string moduleMainClass(JNIEnv* env, const std::string& module) {
    jclass layerClass = env->FindClass("java/lang/ModuleLayer");
    jmethodID boot = layerClass ? env->GetStaticMethodID(layerClass, "boot", "()Ljava/lang/ModuleLayer;") : nullptr;
    jobject layer = boot ? env->CallStaticObjectMethod(layerClass, boot) : nullptr;
    raised(env);
    jobject found = layer ? callObjectMethod(env, layer, "findModule", "(Ljava/lang/String;)Ljava/util/Optional;",
                                             newString(env, module))
                          : nullptr;
    jobject named = found ? callObjectMethod(env, found, "orElse", "(Ljava/lang/Object;)Ljava/lang/Object;", static_cast<jobject>(nullptr)) : nullptr;
    jobject descriptor = named ? callObjectMethod(env, named, "getDescriptor", "()Ljava/lang/module/ModuleDescriptor;") : nullptr;
    jobject mainClass = descriptor ? callObjectMethod(env, descriptor, "mainClass", "()Ljava/util/Optional;") : nullptr;
    const std::string name =
        stringResult(env, mainClass ? callObjectMethod(env, mainClass, "orElse", "(Ljava/lang/Object;)Ljava/lang/Object;", static_cast<jobject>(nullptr)) : nullptr);
    if (tracing()) trace("the descriptor of module " + module + (name.empty() ? " names no main class" : " names the main class " + name));
    return name;
}

// The main class in slash form: Main-Class=, or the one a "-jar" manifest or a "-m" module names.
// Ends the process when none is named.
std::string mainClassName(JNIEnv* env, const LaunchSettings& settings) {
    if (settings.mainClass) return *settings.mainClass;
    std::string name;
    if (settings.mainJar) name = manifestMainClass(env, *settings.mainJar);
    if (settings.mainModule) name = moduleMainClass(env, *settings.mainModule);
    if (name.empty()) fatalError(message::kNoClassName);
    std::replace(name.begin(), name.end(), '.', '/');
    return name;
}

// What the java command does for "-jar" and "-m" beyond finding the main class (a manifest's
// Add-Opens, Add-Exports, Enable-Native-Access and Launcher-Agent-Class; the module's main class as a
// property) is the JDK's own LauncherHelper's work, called here as the java command calls it, once
// the launcher has found the class and its main itself. A JDK without it leaves that work undone.
void prepareJarOrModuleLaunch(JNIEnv* env, const LaunchSettings& settings) {
    if (!settings.mainJar && !settings.mainModule) return;
    jclass helper = env->FindClass("sun/launcher/LauncherHelper");
    jmethodID check = helper ? env->GetStaticMethodID(helper, "checkAndLoadMain", "(ZILjava/lang/String;)Ljava/lang/Class;") : nullptr;
    if (raised(env) || !check) {
        if (tracing())
            trace("the JDK has no sun.launcher.LauncherHelper.checkAndLoadMain: a jar manifest's Add-Opens, Add-Exports, "
                  "Enable-Native-Access and Launcher-Agent-Class take no effect");
        return;
    }
    // The java command's modes: 2 for a jar, 3 for a module.
    const jint mode = settings.mainJar ? 2 : 3;
    env->CallStaticObjectMethod(helper, check, JNI_TRUE, mode, newString(env, settings.mainJar ? *settings.mainJar : *settings.mainModule));
    if (raised(env) && tracing()) trace("sun.launcher.LauncherHelper.checkAndLoadMain raised an exception");
}

constexpr char kSystemClass[] = "com/zem/common/model/system/ZemSystem";
constexpr char kTestModeField[] = "testModeCapable";

jobjectArray newStringArray(JNIEnv* env, const ProgramArguments& programArguments) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) fatalError(message::kErrorBuildingArguments);
    const jsize count = static_cast<jsize>(programArguments.size());
    jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
    if (!array) fatalError(message::kErrorBuildingArguments);
    for (jsize i = 0; i < count; ++i) {
        jstring text = env->NewStringUTF(programArguments[i].c_str());
        if (!text) fatalError(message::kErrorBuildingArguments);
        env->SetObjectArrayElement(array, i, text);
        // The array holds the string now; dropping the reference keeps thousands of arguments
        // within the local reference table.
        env->DeleteLocalRef(text);
    }
    return array;
}

// Ends a dry run once the main class and its main are found, as the java command's --dry-run does:
// the VM is destroyed as at the end of a launch, main never runs, and the user reads that it would
// have started. Status 0. No thread of the application's holds DestroyJavaVM: none of its code ran.
int endDryRun(JavaVM* vm, std::string mainClass) {
    const jint detached = vm->DetachCurrentThread();
    const jint destroyed = vm->DestroyJavaVM();
    if (tracing()) trace("dry run: DetachCurrentThread returned " + jniResult(detached) + ", DestroyJavaVM " + jniResult(destroyed));
    std::replace(mainClass.begin(), mainClass.end(), '/', '.');
    showInformation(message::kDryRunPassed, mainClass.c_str());
    return 0;
}

}  // namespace

std::string takeException(JNIEnv* env) {
    jthrowable thrown = env->ExceptionOccurred();
    if (!thrown) return std::string();
    env->ExceptionClear();
    std::string text = describeThrowable(env, thrown);
    env->DeleteLocalRef(thrown);
    return text;
}

void clearTestModeFlag(JNIEnv* env, bool debug) {
    jclass systemClass = env->FindClass(kSystemClass);
    if (!systemClass) {
        if (tracing()) {
            // FindClass initializes the class: one whose static initializer throws was found.
            const std::string exception = takeException(env);
            const bool found = exception.rfind("java.lang.ExceptionInInitializerError", 0) == 0;
            trace(std::string("test mode: class ") + kSystemClass +
                  (found ? " was found but failed to initialize: " + exception : std::string(" not found")) +
                  "; DEBUG_LAUNCHER is " + (debug ? "set, so the launch ends" : "not set, so the launch goes on"));
        }
        if (debug) fatalError(message::kErrorFindingClass, kSystemClass);
        // The failed lookup leaves an exception pending, and JNI allows no further calls with one.
        env->ExceptionClear();
        return;
    }
    jfieldID field = env->GetStaticFieldID(systemClass, kTestModeField, "Z");
    if (!field) {
        if (tracing())
            trace(std::string("test mode: no static boolean ") + kTestModeField + " in " + kSystemClass +
                  "; DEBUG_LAUNCHER is " + (debug ? "set, so the launch ends" : "not set, so the launch goes on"));
        if (debug) fatalError(message::kErrorFindingField, kTestModeField, kSystemClass);
        env->ExceptionClear();
        return;
    }
    env->SetStaticBooleanField(systemClass, field, JNI_FALSE);
    if (tracing()) trace(std::string("test mode: ") + kTestModeField + " set to false");
}

namespace {

// Creates the VM with the launcher's hooks in front of `vmOptions`; ends the process when it cannot.
JNIEnv* createVm(CreateJavaVm createJavaVm, const VmOptions& vmOptions, JavaVM*& vm) {
    // HotSpot hands "-D" values to Java in JVM_GetProperties through create_from_platform_dependent_str,
    // which decodes them in the platform encoding: the ANSI code page on Windows.
    std::vector<std::string> optionText(vmOptions.size());
    // The hooks come first, so that the VM prints through them while it reads the options too.
    std::vector<JavaVMOption> options = vmHookOptions();
    for (size_t i = 0; i < vmOptions.size(); ++i) {
        optionText[i] = platform::toVmOptionEncoding(vmOptions[i]);
        JavaVMOption option{};
        option.optionString = &optionText[i][0];
        options.push_back(option);
    }
    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_6;
    initArgs.nOptions = static_cast<jint>(options.size());
    initArgs.options = options.data();
    initArgs.ignoreUnrecognized = JNI_FALSE;

    JNIEnv* env = nullptr;
    const unsigned long creationStart = tracing() ? platform::milliseconds() : 0;
    const jint created = createJavaVm(&vm, reinterpret_cast<void**>(&env), &initArgs);
    noteVmCreationReturned(created >= 0);
    if (tracing())
        trace("JNI_CreateJavaVM returned " + jniResult(created) + " after " +
              std::to_string(platform::milliseconds() - creationStart) + " ms");
    if (created < 0) fatalError(message::kErrorCreatingVm);
    return env;
}

}  // namespace

bool mainCalled() { return mainCalledYet; }

int createVmForItsWork(CreateJavaVm createJavaVm, const VmOptions& vmOptions) {
    JavaVM* vm = nullptr;
    createVm(createJavaVm, vmOptions, vm);
    const jint destroyed = vm->DestroyJavaVM();
    if (tracing()) trace("DestroyJavaVM returned " + jniResult(destroyed));
    return destroyed == JNI_OK ? 0 : 1;
}

int runMainClass(CreateJavaVm createJavaVm, const VmOptions& vmOptions, const LaunchSettings& settings,
                 const ProgramArguments& programArguments, const VmSteps& steps) {
    JavaVM* vm = nullptr;
    JNIEnv* env = createVm(createJavaVm, vmOptions, vm);

    const bool debug = platform::isEnvironmentVariableDefined("DEBUG_LAUNCHER");
    clearTestModeFlag(env, debug);
    // The hand-over class is found through FindClass, which runs its static initializer.
    if (!settings.dryRun) steps.vmCreated(env, settings, debug);
    const std::string mainClass = mainClassName(env, settings);
    if (settings.dryRun) {
        findMainWithoutRunning(env, mainClass);
        prepareJarOrModuleLaunch(env, settings);
        // Made before a dry run ends, so that it meets every failure a start would.
        newStringArray(env, programArguments);
        return endDryRun(vm, mainClass);
    }
    // FindClass reads its name in modified UTF-8, which differs from UTF-8 past U+FFFF.
    jclass mainClassRef = env->FindClass(encodeModifiedUtf8(utf8ToUtf16(mainClass)).c_str());
    if (!mainClassRef) {
        if (tracing()) traceLookupFailure(env, "loading the main class " + mainClass);
        fatalError(message::kErrorFindingMainClass, mainClass.c_str());
    }
    jmethodID mainMethod = env->GetStaticMethodID(mainClassRef, "main", "([Ljava/lang/String;)V");
    if (!mainMethod) {
        if (tracing()) traceLookupFailure(env, "finding static void main(String[]) in " + mainClass);
        fatalError(message::kErrorFindingMain, mainClass.c_str());
    }
    prepareJarOrModuleLaunch(env, settings);
    jobjectArray mainArguments = newStringArray(env, programArguments);
    if (tracing())
        trace("calling " + mainClass + ".main with " + std::to_string(programArguments.size()) +
              " arguments");
    steps.mainCalled(vm);
    mainCalledYet = true;
    env->CallStaticVoidMethod(mainClassRef, mainMethod, mainArguments);

    // The status is taken before the thread detaches, which clears the exception.
    int status = env->ExceptionCheck() ? 1 : 0;
    const std::string uncaught = readMainEnd(env, status != 0);
    // HotSpot's DetachCurrentThread ends the thread as a Java thread ends (JavaThread::exit): a
    // pending exception goes to Thread.dispatchUncaughtException, so the application's default
    // handler or the thread group's stack trace sees it, and ensure_join wakes every join() on the
    // main thread. DestroyJavaVM waits for the last non-daemon thread, and would wait for ever on
    // one that joins a main thread still attached.
    const jint detached = vm->DetachCurrentThread();
    if (detached != JNI_OK) status = 1;
    // The box comes after the application's own handler has run, and before DestroyJavaVM, which
    // waits for the application's other non-daemon threads (the event thread of a window still
    // open): the user learns why at once, not when the last window closes.
    if (!uncaught.empty()) showErrorMessage("%s", uncaught.c_str());
    const jint destroyed = vm->DestroyJavaVM();
    if (tracing()) {
        trace("DetachCurrentThread returned " + jniResult(detached) + ", DestroyJavaVM " + jniResult(destroyed));
        trace("exit status " + std::to_string(status));
    }
    return status;
}
