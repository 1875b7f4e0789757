#pragma once

#include <windows.h>

namespace kelo2 {

// The console control handler that InterruptCatcher installs: notes Ctrl-C
// and Ctrl-Break and says they are handled; leaves every other event (the
// console closing, the user logging off) to the next handler.
BOOL WINAPI note_console_interrupt(DWORD event);

}  // namespace kelo2
