// The message for a port that another program holds, and the holder found
// in the text of Linux's /proc/locks.

#include "serial/port_in_use.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelo2 {

namespace {

TEST(PortInUse, TheMessageNamesTheHolderWhereItIsKnown) {
    EXPECT_EQ(port_in_use_message("/dev/ttyUSB0", {.pid = 4242}),
              "Cannot open serial device /dev/ttyUSB0: in use by another program (pid 4242)");
    EXPECT_EQ(port_in_use_message("COM5", {}),
              "Cannot open serial device COM5: in use by another program");
    EXPECT_EQ(port_in_use_message("/dev/serial/by-id/usb-FTDI_X", {.pid = 7, .this_program = true}),
              "Cannot open serial device /dev/serial/by-id/usb-FTDI_X: in use by another update "
              "of this program");
}

// The port: a device file on the file system 00:1a, inode 612.
const LockedFile port{0x0, 0x1a, 612};

struct LocksCase {
    const char* name;
    std::string locks;
    std::optional<long> holder;
};

class FlockHolder : public testing::TestWithParam<LocksCase> {};

TEST_P(FlockHolder, IsTheProcessOfTheFlockLockOnThatFile) {
    EXPECT_EQ(flock_holder(GetParam().locks, port), GetParam().holder);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, FlockHolder,
    testing::Values(
        LocksCase{"Alone", "1: FLOCK  ADVISORY  WRITE 4242 00:1a:612 0 EOF\n", 4242},
        LocksCase{"AmongOthers",
                  "1: POSIX  ADVISORY  WRITE 17 00:1a:612 0 EOF\n"
                  "2: FLOCK  ADVISORY  WRITE 99 00:1a:613 0 EOF\n"
                  "3: FLOCK  ADVISORY  WRITE 98 00:1b:612 0 EOF\n"
                  "4: FLOCK  ADVISORY  WRITE 97 01:1a:612 0 EOF\n"
                  "5: FLOCK  ADVISORY  WRITE 4242 00:1a:612 0 EOF\n"
                  "6: OFDLCK ADVISORY  READ  -1 00:1a:612 0 EOF\n",
                  4242},
        // A process waiting for the lock is listed under its holder.
        LocksCase{"WithAWaiter",
                  "7: FLOCK  ADVISORY  WRITE 4242 00:1a:612 0 EOF\n"
                  "7: -> FLOCK  ADVISORY  WRITE 5151 00:1a:612 0 EOF\n",
                  4242},
        LocksCase{"MajorAndMinorInHexadecimal",
                  "1: FLOCK  ADVISORY  WRITE 31 00:26:612 0 EOF\n"
                  "2: FLOCK  ADVISORY  WRITE 32 00:1a:612 0 EOF\n",
                  32},
        // Held by a process outside the program's pid namespace, or gone.
        LocksCase{"HolderNotKnown", "1: FLOCK  ADVISORY  WRITE 0 00:1a:612 0 EOF\n", std::nullopt},
        LocksCase{"NoLockOnIt", "1: FLOCK  ADVISORY  WRITE 4242 00:1a:611 0 EOF\n", std::nullopt},
        LocksCase{"NoTable", "", std::nullopt},
        LocksCase{"DamagedLines",
                  "1: FLOCK  ADVISORY  WRITE\n"
                  "2: FLOCK  ADVISORY  WRITE x 00:1a:612 0 EOF\n"
                  "3: FLOCK  ADVISORY  WRITE 12 00:1a 0 EOF\n"
                  "4: FLOCK  ADVISORY  WRITE 13 00:1a:612x 0 EOF\n",
                  std::nullopt}),
    [](const testing::TestParamInfo<LocksCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kelo2
