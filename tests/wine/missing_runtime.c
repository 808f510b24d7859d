/* A stand-in for a C runtime DLL: missing_import.dll imports this function. The bench keeps it out
   of every folder the loader searches, except in the cases that place it on purpose (beside a JVM
   directory whose name the search path cannot hold, or built for the other machine).

   Built two ways more: with MISSING_RUNTIME_CHAINED it imports runtime_helper.dll in turn, a second
   DLL of the JVM directory (chained/missing_runtime.dll); with MISSING_RUNTIME_DECOY its DllMain
   fails, as a DLL of that name beside the executable that is not the JRE's may (decoy/missing_runtime.dll):
   a library that gets it instead of the JRE's does not load. */
#include <windows.h>

#ifdef MISSING_RUNTIME_CHAINED
__declspec(dllimport) int runtime_helper_version(void);
__declspec(dllexport) int missing_runtime_version(void) { return runtime_helper_version(); }
#else
__declspec(dllexport) int missing_runtime_version(void) { return 1; }
#endif

#ifdef MISSING_RUNTIME_DECOY
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance, (void)reserved;
    return reason != DLL_PROCESS_ATTACH;
}
#endif
