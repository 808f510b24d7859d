/* A stand-in for a C runtime DLL: missing_import.dll imports this function. The bench keeps it out
   of every folder the loader searches, except in the cases that place it on purpose (beside a JVM
   directory whose name the search path cannot hold, or built for the other machine). */
__declspec(dllexport) int missing_runtime_version(void) { return 1; }
