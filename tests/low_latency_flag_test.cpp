/*
 * Checks that LowLatencyFlag turns ASYNC_LOW_LATENCY on when it is constructed and puts the flags
 * back on restore() or destruction. Most tests give it the callable from FakeDriver::ioctl() in
 * place of the system's ioctl. The fake keeps one flags word and a log of calls, so a test can
 * compare both the final flags and the exact order of requests. The callable points back to its
 * FakeDriver, which therefore has to outlive the flag object. The last test opens a port on a
 * pseudo-terminal instead.
 */
#include "serial/low_latency_flag_linux.hpp"

#include "serial/serial_port.hpp"
#include "support/pseudo_terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <string>
#include <vector>

namespace kelo2 {

namespace {

constexpr int port_fd = 7;
// Two flags other than ASYNC_LOW_LATENCY, so that a set which drops its neighbours shows up.
constexpr int other_flags = ASYNC_SKIP_TEST | ASYNC_SPD_HI;

// A driver's serial flags behind the two requests, recording every call.
struct FakeDriver {
    int flags = other_flags;
    bool refuses_get = false;
    bool refuses_set = false;
    std::vector<std::string> calls;

    LowLatencyFlag::SerialIoctl ioctl() {
        return [this](int fd, unsigned long request, serial_struct* info) {
            EXPECT_EQ(fd, port_fd);
            if (request == TIOCGSERIAL) {
                calls.push_back("get");
                if (refuses_get)
                    return -1;
                *info = serial_struct{};
                info->flags = flags;
                // A marker outside the flags: it comes back as 64 only if the structure that was
                // read is the one sent.
                info->xmit_fifo_size = 64;
                return 0;
            }
            EXPECT_EQ(request, static_cast<unsigned long>(TIOCSSERIAL));
            EXPECT_EQ(info->xmit_fifo_size, 64) << "the other settings are sent back unchanged";
            // Logged before the refusal, so a refused set appears in calls while flags keeps its
            // value.
            calls.push_back("set " + std::to_string(info->flags));
            if (refuses_set)
                return -1;
            flags = info->flags;
            return 0;
        };
    }
};

using ::testing::ElementsAre;

const std::string set_low = "set " + std::to_string(other_flags | ASYNC_LOW_LATENCY);
const std::string set_back = "set " + std::to_string(other_flags);

TEST(LowLatencyFlag, IsSetKeepingTheOtherFlagsAndPutBackOnRestore) {
    FakeDriver driver;
    LowLatencyFlag flag(port_fd, driver.ioctl());
    EXPECT_TRUE(flag.active());
    EXPECT_EQ(driver.flags, other_flags | ASYNC_LOW_LATENCY);

    flag.restore();
    // The second restore must do nothing: the log below holds a single set_back.
    flag.restore();
    EXPECT_FALSE(flag.active());
    EXPECT_EQ(driver.flags, other_flags);
    EXPECT_THAT(driver.calls, ElementsAre("get", set_low, set_back));
}

TEST(LowLatencyFlag, IsPutBackWhenTheObjectGoesWithoutRestore) {
    FakeDriver driver;
    { LowLatencyFlag flag(port_fd, driver.ioctl()); }
    EXPECT_EQ(driver.flags, other_flags);
    EXPECT_THAT(driver.calls, ElementsAre("get", set_low, set_back));
}

TEST(LowLatencyFlag, ADriverThatRefusesChangesNothingAndIsNoFailure) {
    struct Case {
        const char* name;
        bool refuses_get;
        bool refuses_set;
        int flags;
        std::vector<std::string> calls;
    };
    // In the last case the flag was on beforehand, so the object is not active and restore() must
    // not clear what it did not set.
    const std::vector<Case> cases = {
        {"no serial flags (a pseudo-terminal)", true, false, other_flags, {"get"}},
        {"setting refused", false, true, other_flags, {"get", set_low}},
        {"already set: left as found", false, false, other_flags | ASYNC_LOW_LATENCY, {"get"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriver driver;
        driver.flags = c.flags;
        driver.refuses_get = c.refuses_get;
        driver.refuses_set = c.refuses_set;
        {
            LowLatencyFlag flag(port_fd, driver.ioctl());
            EXPECT_FALSE(flag.active());
            flag.restore();
        }
        EXPECT_EQ(driver.flags, c.flags);
        EXPECT_EQ(driver.calls, c.calls);
    }
}

// A pseudo-terminal has no serial flags to read, and opening the port must succeed all the same.
TEST(LowLatencyFlag, ThePortOfAPseudoTerminalOpensReadsAndClosesAsBefore) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    ASSERT_EQ(pty.write("ok"), 2u);
    EXPECT_EQ(port->read(2, std::chrono::seconds(1)), "ok");
    port->close();
}

}  // namespace

}  // namespace kelo2
