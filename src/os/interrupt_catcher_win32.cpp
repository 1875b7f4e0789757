#include "os/interrupt_catcher.hpp"

#include "os/interrupt_catcher_win32.hpp"

#include <atomic>

namespace kelo2 {

namespace {

// Counted by the console's handler thread, up to the catcher's limit.
std::atomic<unsigned> interrupts{0};
std::atomic<unsigned> noted_limit{1};

}  // namespace

BOOL WINAPI note_console_interrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    // The one after the noted ones goes on to the next handler, which ends
    // the program.
    if (interrupts.load() >= noted_limit.load()) {
        return FALSE;
    }
    interrupts.fetch_add(1);
    return TRUE;
}

InterruptCatcher::InterruptCatcher(unsigned noted) {
    interrupts.store(0);
    noted_limit.store(noted);
    SetConsoleCtrlHandler(note_console_interrupt, TRUE);
}

InterruptCatcher::~InterruptCatcher() { SetConsoleCtrlHandler(note_console_interrupt, FALSE); }

unsigned InterruptCatcher::count() const { return interrupts.load(); }

}  // namespace kelo2
