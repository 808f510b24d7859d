/* Machine-dependent JNI types for the Windows builds (the JDK on the build machine only ships its own
   platform's jni_md.h). */
#ifndef JNI_MD_H_WIN32
#define JNI_MD_H_WIN32

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif
