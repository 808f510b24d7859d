#include <windows.h>

#include "launch/launch.h"

// The launcher reads none of WinMain's parameters: its arguments come from the wide command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return launch(); }
