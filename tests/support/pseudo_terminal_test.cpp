// The pseudo-terminal helper, which exists on POSIX systems only.

#include "support/pseudo_terminal.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

namespace kelo2 {

namespace {

TEST(PseudoTerminal, CarriesBytesBothWays) {
    PseudoTerminal pty;
    EXPECT_EQ(pty.write("to the slave"), 12u);
    char buffer[32] = {};
    EXPECT_EQ(::read(pty.slave_fd(), buffer, sizeof buffer), 12);
    EXPECT_EQ(::write(pty.slave_fd(), "back", 4), 4);
    EXPECT_EQ(pty.receive(10, std::chrono::milliseconds(200)), "back");
}

}  // namespace

}  // namespace kelo2
