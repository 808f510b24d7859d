#pragma once

// Runs the whole launch and gives the exit status; every failure ends the process inside it.
int launch();
