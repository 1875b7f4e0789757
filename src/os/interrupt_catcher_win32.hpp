#pragma once

#include <windows.h>

namespace kelo2 {

// The console control handler that InterruptCatcher installs: notes the
// first Ctrl-C or Ctrl-Break and says it is handled; leaves a second one, and
// every other event (the console closing, the user logging off), to the next
// handler, which ends the program.
BOOL WINAPI note_console_interrupt(DWORD event);

}  // namespace kelo2
