/* A Windows GUI program whose behaviour its first argument picks, for
   checking the bench itself (runbox's reports) without the launcher.

     box TEXT        "Error" message box with an error icon, then status 1
     plainbox TEXT   message box without icon, then status 1
     twoboxes A B    two message boxes one after the other, then status 2
     crash           writes through a null pointer
     hang            sleeps for ever
     exit N          status N
     args FILE       writes its command line, then each argument after
                     "args FILE", to FILE as UTF-8, each ended by a NUL;
                     status 0
     pipe NAME FILE  makes the named pipe NAME, then the empty FILE, and
                     holds the pipe open without a word until the one
                     program that opens it lets it go; status 0
     busypipe NAME FILE DONE  makes the named pipe NAME of one instance and
                     connects to it itself, so that it is busy for everyone
                     else, then the empty FILE; ends once DONE exists
     deniedpipe NAME FILE DONE  makes the named pipe NAME with an access
                     list that admits no one, and inbound only (which Wine
                     refuses to a client that would read, where it takes no
                     access list), then the empty FILE; ends once DONE exists
*/
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <stdlib.h>

static void write_utf8(HANDLE file, const wchar_t *text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char *bytes = malloc(n);
    DWORD written;
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    WriteFile(file, bytes, (DWORD)n, &written, NULL); /* n counts the NUL */
    free(bytes);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    (void)instance, (void)previous, (void)line, (void)show;
    if (argc >= 3 && !wcscmp(argv[1], L"box")) {
        MessageBoxW(NULL, argv[2], L"Error", MB_OK | MB_ICONERROR);
        return 1;
    }
    if (argc >= 3 && !wcscmp(argv[1], L"plainbox")) {
        MessageBoxW(NULL, argv[2], L"Note", MB_OK);
        return 1;
    }
    if (argc >= 4 && !wcscmp(argv[1], L"twoboxes")) {
        MessageBoxW(NULL, argv[2], L"Error", MB_OK | MB_ICONERROR);
        MessageBoxW(NULL, argv[3], L"Error", MB_OK | MB_ICONERROR);
        return 2;
    }
    if (argc >= 2 && !wcscmp(argv[1], L"crash")) {
        volatile int *p = NULL;
        *p = 1;
        return 0;
    }
    if (argc >= 2 && !wcscmp(argv[1], L"hang")) {
        Sleep(INFINITE);
        return 0;
    }
    if (argc >= 3 && !wcscmp(argv[1], L"exit"))
        return _wtoi(argv[2]);
    if (argc >= 3 && !wcscmp(argv[1], L"args")) {
        HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        int i;
        if (file == INVALID_HANDLE_VALUE)
            return 3;
        write_utf8(file, GetCommandLineW());
        for (i = 3; i < argc; ++i)
            write_utf8(file, argv[i]);
        CloseHandle(file);
        return 0;
    }
    if (argc >= 4 && !wcscmp(argv[1], L"pipe")) {
        HANDLE pipe = CreateNamedPipeW(argv[2], PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, NULL);
        HANDLE ready;
        char byte;
        DWORD got;
        if (pipe == INVALID_HANDLE_VALUE)
            return 3;
        ready = CreateFileW(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        CloseHandle(ready);
        if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED)
            return 4;
        /* Nothing is written; a read ends when the other side closes. */
        while (ReadFile(pipe, &byte, 1, &got, NULL) && got)
            ;
        return 0;
    }
    if (argc >= 5 && (!wcscmp(argv[1], L"busypipe") || !wcscmp(argv[1], L"deniedpipe"))) {
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, NULL, FALSE};
        HANDLE pipe, client = INVALID_HANDLE_VALUE, ready;
        if (!wcscmp(argv[1], L"deniedpipe") &&
            !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1, &attributes.lpSecurityDescriptor, NULL))
            return 3;
        pipe = CreateNamedPipeW(argv[2], !wcscmp(argv[1], L"busypipe") ? PIPE_ACCESS_DUPLEX : PIPE_ACCESS_INBOUND,
                                PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE)
            return 3;
        if (!wcscmp(argv[1], L"busypipe")) {
            client = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
            if (client == INVALID_HANDLE_VALUE)
                return 4;
        }
        ready = CreateFileW(argv[3], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        CloseHandle(ready);
        while (GetFileAttributesW(argv[4]) == INVALID_FILE_ATTRIBUTES)
            Sleep(50);
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        CloseHandle(pipe);
        return 0;
    }
    return 100;
}
