// The console control handler that InterruptCatcher installs on Windows,
// called as the console would call it.

#include "os/interrupt_catcher.hpp"
#include "os/interrupt_catcher_win32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace kelo2 {

namespace {

TEST(InterruptCatcherWin32, NotesCtrlCAndCtrlBreakAndLeavesOtherEventsAlone) {
    struct Case {
        DWORD event;
        BOOL handled;
    };
    for (const Case& c :
         {Case{CTRL_C_EVENT, TRUE}, Case{CTRL_BREAK_EVENT, TRUE}, Case{CTRL_LOGOFF_EVENT, FALSE}}) {
        SCOPED_TRACE(c.event);
        const InterruptCatcher catcher;
        EXPECT_FALSE(catcher.caught());
        EXPECT_EQ(note_console_interrupt(c.event), c.handled);
        EXPECT_EQ(catcher.caught(), c.handled == TRUE);
    }
}

TEST(InterruptCatcherWin32, LeavesASecondCtrlCToTheNextHandler) {
    const InterruptCatcher catcher;
    EXPECT_EQ(note_console_interrupt(CTRL_C_EVENT), TRUE);
    // With the default limit of one, the second event is declined, and the console then asks the
    // next handler. The first note stays.
    EXPECT_EQ(note_console_interrupt(CTRL_C_EVENT), FALSE);
    EXPECT_TRUE(catcher.caught());
}

TEST(InterruptCatcherWin32, NotesAsManyAsItIsToldAndLeavesTheNextToTheNextHandler) {
    // The limit counts Ctrl-C and Ctrl-Break together: one of each uses it up, and the declined
    // third event leaves the count at 2.
    const InterruptCatcher catcher(2);
    EXPECT_EQ(note_console_interrupt(CTRL_C_EVENT), TRUE);
    EXPECT_EQ(catcher.count(), 1U);
    EXPECT_EQ(note_console_interrupt(CTRL_BREAK_EVENT), TRUE);
    EXPECT_EQ(note_console_interrupt(CTRL_C_EVENT), FALSE);
    EXPECT_EQ(catcher.count(), 2U);
}

// The window closed or the system shutting down: every update is to stop at
// once, so all that the catcher notes are noted; the handler, on the
// console's thread, returns (and the system ends the program) only once the
// catcher has ended, its run's lines and records written.
TEST(InterruptCatcherWin32, HoldsTheEndAtACloseOrShutdownUntilTheCatcherEnds) {
    for (const DWORD event : {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
        SCOPED_TRACE(event);
        std::atomic<bool> ending{false};
        std::atomic<bool> ended_first{false};
        std::atomic<BOOL> handled{FALSE};
        std::optional<std::thread> console;
        {
            const InterruptCatcher catcher(2);
            console.emplace([&] {
                handled = note_console_interrupt(event);
                ended_first = ending.load();
            });
            while (catcher.count() < 2) {
                std::this_thread::yield();
            }
            EXPECT_EQ(catcher.exit_status(), 130);
            ending = true;
        }
        console->join();
        EXPECT_EQ(handled.load(), TRUE);
        EXPECT_TRUE(ended_first.load());
    }
}

// Within the time the system gives: about 5 s after a close, 20 s at a
// shutdown.
TEST(InterruptCatcherWin32, HoldsTheEndWithinTheTimeTheSystemGives) {
    EXPECT_GT(console_event_grace_ms(CTRL_CLOSE_EVENT), 2000U);
    EXPECT_LT(console_event_grace_ms(CTRL_CLOSE_EVENT), 5000U);
    EXPECT_GT(console_event_grace_ms(CTRL_SHUTDOWN_EVENT), 10000U);
    EXPECT_LT(console_event_grace_ms(CTRL_SHUTDOWN_EVENT), 20000U);
    EXPECT_EQ(console_event_grace_ms(CTRL_C_EVENT), 0U);
    EXPECT_EQ(console_event_grace_ms(CTRL_LOGOFF_EVENT), 0U);
}

}  // namespace

}  // namespace kelo2
