// Hosting the Java VM: loading its library, and running the application's main class in it.
#pragma once

#include <jni.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/launch_settings.h"

using CreateJavaVm = jint(JNICALL*)(JavaVM** vm, void** env, void* initArgs);

// Loads the VM library from the JVM directory's client folder, else its server folder, and finds
// JNI_CreateJavaVM. Ends the process when there is no directory, no library loads, or the entry is
// missing.
CreateJavaVm loadVmLibrary(const std::optional<std::string>& vmDirectory);

// Loads a library of the JRE by full path with `load`, after the DLLs it imports from the JVM
// directory or the system folder (platform::loadImportsFrom); the trace names it and, when it does
// not load, the system's reason.
void* loadTracedLibrary(const std::string& path, const std::string& vmDirectory,
                        void* (*load)(const std::string&) = platform::loadLibrary);

// Puts `image` on screen through the JDK's splash library in `vmDirectory` before the VM exists, as
// the java command does for "-splash:", so that java.awt.SplashScreen finds it. Nothing here ends
// the process or shows a message: a missing library, function, image or display leaves the launch
// as it is without a splash, and the trace says what happened. `vmOptions` may make AWT headless,
// which leaves no splash.
void showSplashScreen(const std::string& vmDirectory, const std::string& image, const VmOptions& vmOptions);

// What steps of the launch above this one do in the VM that runMainClass creates, given by the
// launch so that this file calls none of them by name: `vmCreated` once the VM exists and the
// test-mode flag is cleared, before the main class is looked up; `mainCalled` just before main is
// called. A dry run calls neither.
struct VmSteps {
    void (*vmCreated)(JNIEnv* env, const LaunchSettings& settings, bool debug);
    void (*mainCalled)(JavaVM* vm);
};

// Creates the VM, clears the test-mode flag, runs `mainClass`'s static main with the program
// arguments, detaches the thread and destroys the VM, with `steps` in between. Returns the exit
// status: 0, or 1 when main threw or the thread could not detach. When main threw and nothing shows
// standard error, shows the exception in a box between the two. Ends the process when the VM cannot
// be created or the class or its main cannot be found.
int runMainClass(CreateJavaVm createJavaVm, const VmOptions& vmOptions, const LaunchSettings& settings,
                 const ProgramArguments& programArguments, const VmSteps& steps);

// Whether runMainClass has called main: a process that ends after it ends as the application ran.
bool mainCalled();

// For a dry run: loads `mainClass` (slash form) through the system class loader without initializing
// it, and finds its static void main(String[]) by reflection, as the java command's --dry-run does,
// so that none of the application's code runs. Ends the process with the start's own message when
// the class or its main cannot be found.
void findMainWithoutRunning(JNIEnv* env, const std::string& mainClass);

// Creates a VM that does all its work while it is created, one that writes a class data archive: JDK
// 17 then ends the process itself, with status 0 or, when it could not write it, another; JDK 25
// returns, having written it. Destroys a VM that returns and gives the exit status 0. Ends the process
// when the VM cannot be created.
int createVmForItsWork(CreateJavaVm createJavaVm, const VmOptions& vmOptions);

// The JNI hook options the launcher puts in front of the VM options: abort always, which shows the
// message for a VM that cannot be created when the VM ends the process during JNI_CreateJavaVM; with
// the trace on also exit and vfprintf, which trace how the VM ended the process and what it printed.
std::vector<JavaVMOption> vmHookOptions();

// Has the exit hook, which is then handed over even without the trace, call `action` first with the
// exit status: the VM calls it once it has done its own work at exit (an archive it writes then is
// complete), before it ends the process from System.exit.
void setVmExitAction(void (*action)(int status));

// Whether the VM has called its abort hook: it crashed, or could not be created. The process may then
// end through exit() all the same (HotSpot does so when it writes no core), which is no ordinary end.
bool vmAborted();

// Has `action` called once JNI_CreateJavaVM has returned, with whether it created the VM, before a
// VM that could not be created ends the launch.
void setVmCreationAction(void (*action)(bool created));

// Has the exit hook, which is then handed over even without the trace, call `action` with the exit
// status last, once the exit action has run and the trace says how the VM ends the process; the
// action may end the process itself with another status.
void setVmExitStatusAction(void (*action)(int status));

// Tells the abort hook that JNI_CreateJavaVM has returned: an abort from then on shows no message.
// When an abort hook on another thread has begun to end the process instead, waits for ever, so that
// nothing more of the launch runs under its message. Then calls the creation action.
void noteVmCreationReturned(bool created);

// Takes the pending exception, clears it and describes it with its causes; empty when none is pending.
std::string takeException(JNIEnv* env);

// Sets the application's static boolean ZemSystem.testModeCapable to false. A missing class or field
// ends the process only when `debug` is on; otherwise the launch goes on without it.
void clearTestModeFlag(JNIEnv* env, bool debug);
