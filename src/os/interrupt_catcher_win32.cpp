#include "os/interrupt_catcher.hpp"

#include "os/interrupt_catcher_win32.hpp"

#include <atomic>

namespace kelo2 {

namespace {

// Set by the console's handler thread.
std::atomic<bool> interrupted{false};

}  // namespace

BOOL WINAPI note_console_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // A second Ctrl-C goes on to the next handler, which ends the program.
    return interrupted.exchange(true) ? FALSE : TRUE;
}

InterruptCatcher::InterruptCatcher() {
    interrupted.store(false);
    SetConsoleCtrlHandler(note_console_interrupt, TRUE);
}

InterruptCatcher::~InterruptCatcher() { SetConsoleCtrlHandler(note_console_interrupt, FALSE); }

bool InterruptCatcher::caught() const { return interrupted.load(); }

}  // namespace kelo2
