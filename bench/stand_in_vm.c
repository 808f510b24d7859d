// A libjvm.so whose JNI_CreateJavaVM ends the process at once, so that callgrind counts only what
// the launcher did before it handed over to the VM: process start-up, reading the .ini, building
// the options and loading this library.
#include <unistd.h>

__attribute__((visibility("default"))) int JNI_CreateJavaVM(void** vm, void** env, void* initArgs) {
    (void)vm;
    (void)env;
    (void)initArgs;
    _exit(0);
}
