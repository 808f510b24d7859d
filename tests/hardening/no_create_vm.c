/* A shared library that loads but exports no JNI_CreateJavaVM: what the launcher meets when a JVM
   directory holds some other library under the VM library's name. */
int no_create_vm_here(void) { return 0; }
