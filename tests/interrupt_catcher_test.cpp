// Ctrl-C while several instruments are updated: noted, not fatal, and only
// while a catcher lives.

#include "os/interrupt_catcher.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace kelo2 {

namespace {

int earlier_handler_calls = 0;
void earlier_handler(int) { ++earlier_handler_calls; }

// A real SIGINT, raised in the test's own process.
TEST(InterruptCatcher, NotesCtrlCWhileItLivesAndPutsTheEarlierHandlingBack) {
    const auto before = std::signal(SIGINT, earlier_handler);
    {
        const InterruptCatcher catcher;
        EXPECT_FALSE(catcher.caught());
        std::raise(SIGINT);
        EXPECT_TRUE(catcher.caught());
        EXPECT_EQ(earlier_handler_calls, 0);
    }
    std::raise(SIGINT);
    EXPECT_EQ(earlier_handler_calls, 1);
    const InterruptCatcher fresh;
    EXPECT_FALSE(fresh.caught());
    std::signal(SIGINT, before);
}

// Run in a child, which the second SIGINT ends.
TEST(InterruptCatcher, ASecondCtrlCEndsTheProgram) {
    EXPECT_EXIT(
        {
            const InterruptCatcher catcher;
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

// A station notes two: the third ends the program.
TEST(InterruptCatcher, NotesAsManyAsItIsToldAndTheNextEndsTheProgram) {
    EXPECT_EXIT(
        {
            const InterruptCatcher catcher(2);
            std::raise(SIGINT);
            std::raise(SIGINT);
            if (catcher.count() != 2) {
                std::exit(1);
            }
            std::raise(SIGINT);
            std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

TEST(InterruptCatcher, ASignalTheProgramWasStartedToIgnoreStaysIgnored) {
    const auto before = std::signal(SIGINT, SIG_IGN);
    {
        const InterruptCatcher catcher;
        std::raise(SIGINT);
        EXPECT_FALSE(catcher.caught());
    }
    EXPECT_EQ(std::signal(SIGINT, before), SIG_IGN);
}

}  // namespace

}  // namespace kelo2
