// The host's rate as the simulator reads it on its pseudo-terminal.

#include "pty.hpp"
#include "pty_host_rate.hpp"
#include "sim/termios2_rate.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kelo2sim {

namespace {

TEST(SimPtyHostRate, ReadsTheRateAHostSetsOnTheDevice) {
    Pty pty;
    const PtyHostRate host(pty.master());
    EXPECT_EQ(host.baud(), 921600u);  // where the pty leaves its device: the console's rate
    const int port = open(pty.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0);
    set_termios2_rate(port, 3'000'000);
    EXPECT_EQ(host.baud(), 3'000'000u);
    termios settings{};
    ASSERT_EQ(tcgetattr(port, &settings), 0);
    cfmakeraw(&settings);
    ASSERT_EQ(cfsetspeed(&settings, B921600), 0);
    ASSERT_EQ(tcsetattr(port, TCSANOW, &settings), 0);
    EXPECT_EQ(host.baud(), 921600u);
    ASSERT_EQ(cfsetspeed(&settings, B115200), 0);
    ASSERT_EQ(tcsetattr(port, TCSANOW, &settings), 0);
    EXPECT_EQ(host.baud(), 115200u);
    close(port);
}

}  // namespace

}  // namespace kelo2sim
