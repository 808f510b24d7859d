// How a dry run finds the main class and its main without running any of the application's code.
#include <algorithm>

#include "platform/unicode.h"
#include "report/fatal_error.h"
#include "report/messages.h"
#include "report/trace.h"
#include "vmhost/vm_host.h"

namespace {

// java.lang.reflect.Modifier.STATIC.
constexpr jint kStaticModifier = 0x0008;

jstring newString(JNIEnv* env, const std::string& utf8) {
    return env->NewStringUTF(encodeModifiedUtf8(utf8ToUtf16(utf8)).c_str());
}

[[noreturn]] void cannotFind(JNIEnv* env, const char* message, const std::string& what, const std::string& mainClass) {
    if (tracing()) {
        const std::string exception = takeException(env);
        trace(what + (exception.empty() ? " failed without an exception" : " failed: " + exception));
    }
    env->ExceptionClear();
    fatalError(message, mainClass.c_str());
}

// The class loaded by the system class loader, which FindClass uses for the launcher's thread, as
// Class.forName(name, false, loader) loads it: not initialized. Null, with the exception pending, when
// it cannot be loaded.
jclass loadWithoutInitializing(JNIEnv* env, const std::string& mainClass) {
    jclass loaderClass = env->FindClass("java/lang/ClassLoader");
    jmethodID system = loaderClass ? env->GetStaticMethodID(loaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;") : nullptr;
    jobject loader = system ? env->CallStaticObjectMethod(loaderClass, system) : nullptr;
    jclass classClass = loader ? env->FindClass("java/lang/Class") : nullptr;
    jmethodID forName =
        classClass ? env->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;") : nullptr;
    std::string name = mainClass;
    std::replace(name.begin(), name.end(), '/', '.');
    return forName ? static_cast<jclass>(env->CallStaticObjectMethod(classClass, forName, newString(env, name), JNI_FALSE, loader))
                   : nullptr;
}

// The name Class.getName() gives `type`; empty when it gives none.
std::string nameOf(JNIEnv* env, jobject type, jmethodID getName) {
    jstring name = type ? static_cast<jstring>(env->CallObjectMethod(type, getName)) : nullptr;
    std::string text;
    if (const char* chars = name ? env->GetStringUTFChars(name, nullptr) : nullptr) {
        text = chars;
        env->ReleaseStringUTFChars(name, chars);
    }
    if (name) env->DeleteLocalRef(name);
    return text;
}

// The method `lookup` (getMethod or getDeclaredMethod) finds for main(String[]) in `type`; null when
// there is none, or, with `failed` set and the exception pending, when the lookup raised something
// else than NoSuchMethodException.
jobject lookUpMain(JNIEnv* env, jobject type, jmethodID lookup, jstring name, jobjectArray parameters, jclass missing, bool& failed) {
    jobject method = env->CallObjectMethod(type, lookup, name, parameters);
    jthrowable thrown = env->ExceptionOccurred();
    if (!thrown) return method;
    // JNI allows IsInstanceOf only with no exception pending.
    env->ExceptionClear();
    failed = !env->IsInstanceOf(thrown, missing);
    if (failed) env->Throw(thrown);
    env->DeleteLocalRef(thrown);
    return nullptr;
}

// Whether `method` is static and returns void; `decided` is set unless it returns something else.
bool staticVoid(JNIEnv* env, jobject method, jmethodID returnType, jmethodID getName, jmethodID modifiers, bool& decided) {
    jobject type = env->CallObjectMethod(method, returnType);
    decided = nameOf(env, type, getName) == "void";
    const jint flags = env->CallIntMethod(method, modifiers);
    if (type) env->DeleteLocalRef(type);
    return (flags & kStaticModifier) != 0;
}

// Whether the class or one it extends has static void main(String[]), as GetStaticMethodID finds it,
// read by reflection, which links the class (verifies it) without initializing it. A public main is
// looked up first, as the java command's --dry-run looks it up, which reads the signatures of the
// public methods alone; then, for one that is not public, each class up the chain, where the first
// that declares main(String[]) returning void decides. False, with the exception pending, when
// reflection fails otherwise than for a missing method (a type of a signature it reads that is not on
// the class path).
bool declaresStaticMain(JNIEnv* env, jclass mainClass) {
    jclass classClass = env->FindClass("java/lang/Class");
    jclass methodClass = classClass ? env->FindClass("java/lang/reflect/Method") : nullptr;
    jclass missing = methodClass ? env->FindClass("java/lang/NoSuchMethodException") : nullptr;
    jclass stringArray = missing ? env->FindClass("[Ljava/lang/String;") : nullptr;
    if (!stringArray) return false;
    const char* lookupSignature = "(Ljava/lang/String;[Ljava/lang/Class;)Ljava/lang/reflect/Method;";
    jmethodID publicLookup = env->GetMethodID(classClass, "getMethod", lookupSignature);
    jmethodID declared = publicLookup ? env->GetMethodID(classClass, "getDeclaredMethod", lookupSignature) : nullptr;
    jmethodID superclass = declared ? env->GetMethodID(classClass, "getSuperclass", "()Ljava/lang/Class;") : nullptr;
    jmethodID getName = superclass ? env->GetMethodID(classClass, "getName", "()Ljava/lang/String;") : nullptr;
    jmethodID modifiers = getName ? env->GetMethodID(methodClass, "getModifiers", "()I") : nullptr;
    jmethodID returnType = modifiers ? env->GetMethodID(methodClass, "getReturnType", "()Ljava/lang/Class;") : nullptr;
    jobjectArray parameters = returnType ? env->NewObjectArray(1, classClass, stringArray) : nullptr;
    jstring name = parameters ? newString(env, "main") : nullptr;
    if (!name) return false;
    bool failed = false, decided = false, found = false;
    if (jobject method = lookUpMain(env, mainClass, publicLookup, name, parameters, missing, failed)) {
        found = staticVoid(env, method, returnType, getName, modifiers, decided);
        env->DeleteLocalRef(method);
        if (env->ExceptionCheck()) return false;
        if (decided) return found;
    }
    for (jclass level = mainClass; level && !failed && !decided;) {
        if (jobject method = lookUpMain(env, level, declared, name, parameters, missing, failed)) {
            found = staticVoid(env, method, returnType, getName, modifiers, decided);
            env->DeleteLocalRef(method);
            if (env->ExceptionCheck()) return false;
        }
        jclass up = failed || decided ? nullptr : static_cast<jclass>(env->CallObjectMethod(level, superclass));
        if (level != mainClass) env->DeleteLocalRef(level);
        if (env->ExceptionCheck() && !failed) return false;
        level = up;
    }
    return !failed && decided && found;
}

}  // namespace

void findMainWithoutRunning(JNIEnv* env, const std::string& mainClass) {
    jclass found = loadWithoutInitializing(env, mainClass);
    if (!found) cannotFind(env, message::kErrorFindingMainClass, "loading the main class " + mainClass + " without initializing it", mainClass);
    if (!declaresStaticMain(env, found)) cannotFind(env, message::kErrorFindingMain, "finding static void main(String[]) in " + mainClass, mainClass);
    env->DeleteLocalRef(found);
    if (tracing()) trace("dry run: " + mainClass + " and its static main found without initializing the class");
}
