// The wait before the program ends: the run's own, and the one that keeps
// the window of a program alone on its console open.

#include "cli/closing_wait.hpp"

#include <gtest/gtest.h>

namespace kelo2 {

namespace {

struct Case {
    bool console_is_own;
    bool run_waits;  // an update that ended well without -w
    int waits;
};

TEST(ClosingWait, WaitsOnceAtMostAndAtTheEndOnlyOnAConsoleOfItsOwn) {
    for (const Case& c :
         {Case{false, false, 0}, Case{false, true, 1}, Case{true, false, 1}, Case{true, true, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "own " << c.console_is_own << ", run waits " << c.run_waits);
        int waits = 0;
        ClosingWait closing(c.console_is_own, [&waits] { ++waits; });
        if (c.run_waits) {
            closing.wait();
        }
        closing.at_end();
        EXPECT_EQ(waits, c.waits);
    }
}

}  // namespace

}  // namespace kelo2
