#include <vector>

#include "platform/platform.h"
#include "platform/unicode.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "vmhost/vm_host.h"

namespace {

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

}  // namespace

void clearTestModeFlag(JNIEnv* env, bool debug) {
    jclass systemClass = env->FindClass(kSystemClass);
    if (!systemClass) {
        if (debug) fatalError(message::kErrorFindingClass, kSystemClass);
        // The failed lookup leaves an exception pending, and JNI allows no further calls with one.
        env->ExceptionClear();
        return;
    }
    jfieldID field = env->GetStaticFieldID(systemClass, kTestModeField, "Z");
    if (!field) {
        if (debug) fatalError(message::kErrorFindingField, kTestModeField, kSystemClass);
        env->ExceptionClear();
        return;
    }
    env->SetStaticBooleanField(systemClass, field, JNI_FALSE);
}

int runMainClass(CreateJavaVm createJavaVm, const VmOptions& vmOptions, const std::string& mainClass,
                 const ProgramArguments& programArguments) {
    // HotSpot hands "-D" values to Java in JVM_GetProperties through create_from_platform_dependent_str,
    // which decodes them in the platform encoding: the ANSI code page on Windows.
    std::vector<std::string> optionText(vmOptions.size());
    std::vector<JavaVMOption> options(vmOptions.size());
    for (size_t i = 0; i < vmOptions.size(); ++i) {
        optionText[i] = platform::toVmOptionEncoding(vmOptions[i]);
        options[i].optionString = &optionText[i][0];
    }
    JavaVMInitArgs initArgs{};
    initArgs.version = JNI_VERSION_1_6;
    initArgs.nOptions = static_cast<jint>(options.size());
    initArgs.options = options.data();
    initArgs.ignoreUnrecognized = JNI_FALSE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (createJavaVm(&vm, reinterpret_cast<void**>(&env), &initArgs) < 0) fatalError(message::kErrorCreatingVm);

    clearTestModeFlag(env, platform::isEnvironmentVariableDefined("DEBUG_LAUNCHER"));
    // FindClass reads its name in modified UTF-8, which differs from UTF-8 past U+FFFF.
    jclass mainClassRef = env->FindClass(encodeModifiedUtf8(utf8ToUtf16(mainClass)).c_str());
    if (!mainClassRef) fatalError(message::kErrorFindingMainClass, mainClass.c_str());
    jmethodID mainMethod = env->GetStaticMethodID(mainClassRef, "main", "([Ljava/lang/String;)V");
    if (!mainMethod) fatalError(message::kErrorFindingMain, mainClass.c_str());
    env->CallStaticVoidMethod(mainClassRef, mainMethod, newStringArray(env, programArguments));

    // The status is taken before the thread detaches, which clears the exception.
    int status = env->ExceptionCheck() ? 1 : 0;
    // HotSpot's DetachCurrentThread ends the thread as a Java thread ends (JavaThread::exit): a
    // pending exception goes to Thread.dispatchUncaughtException, so the application's default
    // handler or the thread group's stack trace sees it, and ensure_join wakes every join() on the
    // main thread. DestroyJavaVM waits for the last non-daemon thread, and would wait for ever on
    // one that joins a main thread still attached.
    if (vm->DetachCurrentThread() != JNI_OK) status = 1;
    vm->DestroyJavaVM();
    return status;
}
