#include "os/interrupt_catcher.hpp"

#include "os/interrupt_catcher_win32.hpp"

#include <atomic>

namespace kelo2 {

namespace {

// Counted by the console's handler thread, up to the catcher's limit.
std::atomic<unsigned> interrupts{0};
std::atomic<unsigned> noted_limit{1};

// Set when the catcher ends: what a held close or shutdown waits for. Made by
// the first catcher, kept for the program's life.
HANDLE catcher_ended = nullptr;

}  // namespace

DWORD console_event_grace_ms(DWORD event) {
    switch (event) {
        case CTRL_CLOSE_EVENT:
            return 4000;
        case CTRL_SHUTDOWN_EVENT:
            return 18000;
        default:
            return 0;
    }
}

BOOL WINAPI note_console_interrupt(DWORD event) {
    if (const DWORD grace_ms = console_event_grace_ms(event); grace_ms > 0) {
        // Every update stops at its next read, write or second of a wait.
        unsigned count = interrupts.load();
        while (count < noted_limit.load() &&
               !interrupts.compare_exchange_weak(count, noted_limit.load())) {
        }
        WaitForSingleObject(catcher_ended, grace_ms);
        return TRUE;
    }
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
    if (catcher_ended == nullptr) {
        catcher_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(catcher_ended);
    interrupts.store(0);
    noted_limit.store(noted);
    SetConsoleCtrlHandler(note_console_interrupt, TRUE);
}

// Removed first, so that no event comes after the release.
InterruptCatcher::~InterruptCatcher() {
    SetConsoleCtrlHandler(note_console_interrupt, FALSE);
    SetEvent(catcher_ended);
}

unsigned InterruptCatcher::count() const { return interrupts.load(); }

std::string InterruptCatcher::cause() const { return "Ctrl-C"; }

int InterruptCatcher::exit_status() const { return 130; }

void end_as_interrupted(int) {}

}  // namespace kelo2
