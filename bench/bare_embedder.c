// The floor for any launcher that hosts the VM in its own process: load libjvm.so, create the VM
// with the options given, run the main class, destroy the VM. Nothing is read from files and no
// text is converted.
//   bare_embedder <libjvm.so> <vm option>... -- <main class, slash form> <argument>...
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <string.h>

typedef jint(JNICALL* CreateJavaVm)(JavaVM**, void**, void*);

static int fail(const char* what) {
    fprintf(stderr, "bare_embedder: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 4) return fail("usage: bare_embedder <libjvm.so> <vm option>... -- <main class> <argument>...");
    int separator = 2;
    while (separator < argc && strcmp(argv[separator], "--") != 0) ++separator;
    if (separator + 1 >= argc) return fail("no main class after --");

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (!library) return fail(dlerror());
    CreateJavaVm createJavaVm = (CreateJavaVm)dlsym(library, "JNI_CreateJavaVM");
    if (!createJavaVm) return fail("no JNI_CreateJavaVM");

    JavaVMOption options[64];
    int count = separator - 2;
    if (count > 64) return fail("too many options");
    for (int i = 0; i < count; ++i) options[i] = (JavaVMOption){.optionString = argv[2 + i]};
    JavaVMInitArgs initArgs = {.version = JNI_VERSION_1_6, .nOptions = count, .options = options};
    JavaVM* vm;
    JNIEnv* env;
    if (createJavaVm(&vm, (void**)&env, &initArgs) < 0) return fail("cannot create the VM");

    jclass mainClass = (*env)->FindClass(env, argv[separator + 1]);
    if (!mainClass) return fail("no main class");
    jmethodID main = (*env)->GetStaticMethodID(env, mainClass, "main", "([Ljava/lang/String;)V");
    if (!main) return fail("no main method");
    int first = separator + 2;
    jclass stringClass = (*env)->FindClass(env, "java/lang/String");
    jobjectArray arguments = (*env)->NewObjectArray(env, argc - first, stringClass, NULL);
    for (int i = first; i < argc; ++i)
        (*env)->SetObjectArrayElement(env, arguments, i - first, (*env)->NewStringUTF(env, argv[i]));
    (*env)->CallStaticVoidMethod(env, mainClass, main, arguments);
    int status = 0;
    if ((*env)->ExceptionCheck(env)) {
        (*env)->ExceptionDescribe(env);
        status = 1;
    }
    (*vm)->DestroyJavaVM(vm);
    return status;
}
