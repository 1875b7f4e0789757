// A port that another program holds, as Windows refuses it. Wine lets a
// second program open a COM port that one holds (Windows does not: it
// answers ERROR_ACCESS_DENIED), so a file held open without sharing stands
// in for the port here, refused with ERROR_SHARING_VIOLATION.

#include "base/debug.hpp"
#include "serial/serial_port.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace kelo2 {

namespace {

TEST(ExclusiveOpenWin32, ADeviceThatAnotherProgramHoldsIsInUse) {
    const TempDir dir;
    const std::string device = dir.write("port", "").string();
    const HANDLE held = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_THROW_MSG(open_serial_port(device, 921600), OsError,
                     "Cannot open serial device " + device + ": in use by another program");
    CloseHandle(held);
}

// Access denied to what is no COM port (a folder) is no port in use.
TEST(ExclusiveOpenWin32, AFolderIsNoPortInUse) {
    const TempDir dir;
    const std::string device = dir.path().string();
    EXPECT_THROW_MSG_THAT(
        open_serial_port(device, 921600), OsError,
        testing::AllOf(testing::StartsWith("Cannot open serial device " + device + ": "),
                       testing::Not(testing::HasSubstr("in use"))));
}

}  // namespace

}  // namespace kelo2
