#include "launch/launch.h"

// The console executable: the same launch as WinMain's in launcher.exe. Its arguments come from the
// wide command line, not from argv.
int main() { return launch(); }
