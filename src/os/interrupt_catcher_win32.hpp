#pragma once

#include <windows.h>

namespace kelo2 {

// The console control handler that InterruptCatcher installs. It notes the
// first Ctrl-C or Ctrl-Break and says it is handled, and leaves the one after
// the noted ones to the next handler, which ends the program. The console
// window closed and the system shutting down are noted as every interrupt
// at once; the handler then waits until the catcher ends, at most
// console_event_grace_ms, and says it is handled, whereupon the system ends
// the program. Other events (the user logging off) go to the next handler.
BOOL WINAPI note_console_interrupt(DWORD event);

// How long the handler holds the program's end after event: within what
// the system allows (about 5 s after the window closed, 20 s at a
// shutdown), with a margin; 0 for the events it does not hold.
DWORD console_event_grace_ms(DWORD event);

}  // namespace kelo2
