/* A DLL that chained/missing_runtime.dll imports: the second DLL of a JVM directory in a chain of
   imports, which is loaded before the one that needs it. It imports a system DLL that the launcher
   itself does not, winmm.dll (as jvm.dll does), which must come from the system folder. */
#include <windows.h>
#include <mmsystem.h>

__declspec(dllexport) int runtime_helper_version(void)
{
    timeGetTime();
    return 1;
}
