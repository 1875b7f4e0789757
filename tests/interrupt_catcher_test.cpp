// Ctrl-C, SIGTERM and SIGHUP while instruments are updated: noted, not fatal,
// and only while a catcher lives; and the program's end by the signal that
// stopped its run.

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

struct StopSignal {
    const char* name;
    int number;
    const char* cause;
    int status;
};

class InterruptCatcherSignals : public ::testing::TestWithParam<StopSignal> {};

// Each way people stop a program is noted, named, and gives its status; the
// first one's name and status stay when others follow.
TEST_P(InterruptCatcherSignals, NotesNamesAndGivesTheStatusOfTheFirst) {
    const StopSignal& stop = GetParam();
    const InterruptCatcher catcher(2);
    EXPECT_EQ(catcher.cause(), "Ctrl-C");
    EXPECT_EQ(catcher.exit_status(), 130);
    std::raise(stop.number);
    std::raise(stop.number == SIGINT ? SIGTERM : SIGINT);
    EXPECT_EQ(catcher.count(), 2U);
    EXPECT_EQ(catcher.cause(), stop.cause);
    EXPECT_EQ(catcher.exit_status(), stop.status);
}

// The one after the noted ones ends the program by its own signal.
TEST_P(InterruptCatcherSignals, TheOneAfterTheNotedOnesEndsTheProgramByItsSignal) {
    const int number = GetParam().number;
    EXPECT_EXIT(
        {
            const InterruptCatcher catcher;
            std::raise(SIGINT);
            std::raise(number);
            std::exit(0);
        },
        testing::KilledBySignal(number), "");
}

// What the status of a stopped run asks for: the end by that signal.
TEST_P(InterruptCatcherSignals, EndAsInterruptedEndsByTheSignalOfTheStatus) {
    const StopSignal& stop = GetParam();
    EXPECT_EXIT(end_as_interrupted(stop.status), testing::KilledBySignal(stop.number), "");
}

INSTANTIATE_TEST_SUITE_P(Stop, InterruptCatcherSignals,
                         testing::Values(StopSignal{"SIGINT", SIGINT, "Ctrl-C", 130},
                                         StopSignal{"SIGTERM", SIGTERM, "SIGTERM", 143},
                                         StopSignal{"SIGHUP", SIGHUP, "SIGHUP", 129}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InterruptCatcher, EndAsInterruptedLeavesEveryOtherStatusAlone) {
    for (const int status : {0, 1, 2, 3, 128, 137}) {
        end_as_interrupted(status);
    }
    SUCCEED();
}

// As SIGHUP under nohup: it stays ignored, the others are caught.
TEST(InterruptCatcher, ASignalTheProgramWasStartedToIgnoreStaysIgnored) {
    const auto before = std::signal(SIGHUP, SIG_IGN);
    {
        const InterruptCatcher catcher;
        std::raise(SIGHUP);
        EXPECT_FALSE(catcher.caught());
        std::raise(SIGTERM);
        EXPECT_TRUE(catcher.caught());
    }
    EXPECT_EQ(std::signal(SIGHUP, before), SIG_IGN);
}

}  // namespace

}  // namespace kelo2
