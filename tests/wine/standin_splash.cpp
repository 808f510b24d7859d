// A stand-in for the JDK's splashscreen.dll: shows nothing, but answers as the splash library's C
// functions do and writes down every call, in the stand-in jvm.dll's log and format, so that one log
// shows the order of both libraries' calls.
//
// Built as splashscreen.dll for each Windows target; compiled with STANDIN_SPLASH_WITHOUT_SCALE it
// lacks the three scale functions, as a JDK 8 library does (splashscreen8.dll); compiled with
// STANDIN_SPLASH_IMPORTS_RUNTIME it imports missing_runtime.dll, as the JDK's library imports the
// JRE's C runtime (splashscreen_import.dll).
//
// Environment:
//   STANDIN_JVM_LOG=FILE       append one line per event to FILE
//   STANDIN_SPLASH_SCALE=N     the screen's scale: SplashGetScaledImageName names "<name>@Nx<.ext>"
//                              when a file of that name opens, by the ANSI name as the library opens
//                              files; otherwise it answers false at scale 1
//
// Log lines (fields separated by tabs, bytes outside printable ASCII as \xHH, a backslash as \\):
//   splash-load  PATH-OF-THIS-DLL
//   SplashInit
//   SplashGetScaledImgNameMaxPstfixLen  NAME
//   SplashGetScaledImageName  JAR|(null)  NAME  LENGTH  SCALED|none  SCALE
//   SplashSetScaleFactor  SCALE
//   SplashLoadMemory  SIZE  BYTES
//   SplashLoadFile  NAME
//   SplashSetFileJarName  NAME|(null)  JAR|(null)
//   SplashClose
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "standin_log.h"

namespace {

void record(std::initializer_list<std::string> fields) {
    wchar_t path[32768];
    const DWORD n = GetEnvironmentVariableW(L"STANDIN_JVM_LOG", path, 32768);
    if (n == 0 || n >= 32768) return;
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : "\t") + f;
    line += "\n";
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" {

#ifdef STANDIN_SPLASH_IMPORTS_RUNTIME
__declspec(dllimport) int missing_runtime_version(void);
#endif

__declspec(dllexport) int SplashInit() {
    record({"SplashInit"});
#ifdef STANDIN_SPLASH_IMPORTS_RUNTIME
    return missing_runtime_version();
#else
    return 1;
#endif
}

__declspec(dllexport) int SplashLoadMemory(void* data, int size) {
    record({"SplashLoadMemory", std::to_string(size), escape(static_cast<const char*>(data), size > 0 ? size : 0)});
    return size > 0;
}

__declspec(dllexport) int SplashLoadFile(const char* name) {
    record({"SplashLoadFile", escape(name)});
    return 1;
}

__declspec(dllexport) void SplashSetFileJarName(const char* name, const char* jar) {
    record({"SplashSetFileJarName", escape(name), escape(jar)});
}

__declspec(dllexport) void SplashClose() { record({"SplashClose"}); }

#ifndef STANDIN_SPLASH_WITHOUT_SCALE
}  // extern "C"

namespace {

std::string scaleText(float scale) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", scale);
    return buf;
}

int screenScale() {
    char buf[16];
    const DWORD n = GetEnvironmentVariableA("STANDIN_SPLASH_SCALE", buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::atoi(buf) : 1;
}

}  // namespace

extern "C" {

__declspec(dllexport) void SplashSetScaleFactor(float scale) { record({"SplashSetScaleFactor", scaleText(scale)}); }

__declspec(dllexport) int SplashGetScaledImgNameMaxPstfixLen(const char* name) {
    record({"SplashGetScaledImgNameMaxPstfixLen", escape(name)});
    return static_cast<int>(std::strlen(name) + std::strlen("@100pct") + 1);
}

__declspec(dllexport) unsigned char SplashGetScaledImageName(const char* jar, const char* name, float* scale,
                                                             char* scaled, size_t length) {
    *scale = 1;
    std::string candidate = name;
    const int wanted = screenScale();
    bool found = false;
    if (wanted > 1) {
        const size_t dot = candidate.rfind('.');
        const size_t at = dot == std::string::npos || candidate.find_first_of("\\/", dot) != std::string::npos
                              ? candidate.size() : dot;
        candidate.insert(at, "@" + std::to_string(wanted) + "x");
        if (FILE* file = candidate.size() < length ? std::fopen(candidate.c_str(), "r") : nullptr) {
            std::fclose(file);
            std::memcpy(scaled, candidate.c_str(), candidate.size() + 1);
            *scale = static_cast<float>(wanted);
            found = true;
        }
    }
    record({"SplashGetScaledImageName", escape(jar), escape(name), std::to_string(length),
            found ? escape(candidate.c_str()) : std::string("none"), scaleText(*scale)});
    return found;
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[32768];
        const DWORD n = GetModuleFileNameW(instance, path, 32768);
        char utf8[3 * 32768];
        const int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
        record({"splash-load", escape(utf8, size > 0 ? size : 0)});
    }
    return TRUE;
}

}  // extern "C"
