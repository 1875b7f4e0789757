// The console control handler that InterruptCatcher installs on Windows,
// called as the console would call it.

#include "os/interrupt_catcher.hpp"
#include "os/interrupt_catcher_win32.hpp"

#include <gtest/gtest.h>

namespace kelo2 {

namespace {

TEST(InterruptCatcherWin32, NotesCtrlCAndCtrlBreakAndLeavesOtherEventsAlone) {
    struct Case {
        DWORD event;
        BOOL handled;
    };
    // The close and logoff events must come back as FALSE, which passes them on to the next
    // handler.
    for (const Case& c : {Case{CTRL_C_EVENT, TRUE}, Case{CTRL_BREAK_EVENT, TRUE},
                          Case{CTRL_CLOSE_EVENT, FALSE}, Case{CTRL_LOGOFF_EVENT, FALSE}}) {
        SCOPED_TRACE(c.event);
        // A new catcher for each event, so a note from the event before cannot count for this one.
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

}  // namespace

}  // namespace kelo2
