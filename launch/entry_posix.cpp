#include "launch/launch.h"

int main() { return launch(); }
