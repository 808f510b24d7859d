/* A DLL that chained/missing_runtime.dll imports: the second DLL of a JVM directory in a chain of
   imports, which is loaded before the one that needs it. */
__declspec(dllexport) int runtime_helper_version(void) { return 1; }
