/*
 * Checks how an instrument's port is picked from a list of ports by its USB signature, and how
 * serial numbers are read from hardware ids and compared. The port lists are plain data, so no
 * hardware is needed. Windows ids first pass through usb_hardware_id, which brings them into the
 * form that the matching and the serial number reader expect. Successful and failing selections
 * run as separate parameterized suites, because one compares a device name and the other an
 * exception's message.
 */
#include "base/debug.hpp"
#include "serial/device_discovery.hpp"
#include "serial/windows_ports.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

namespace {

// This port and the next lack the signature in all of their texts, so they only serve as
// neighbours that must be passed over.
const PortInfo console{"/dev/ttyS0", "ttyS0", "n/a"};
const PortInfo other_usb{"/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller",
                         "USB VID:PID=10C4:EA60 SER=0001"};

struct MatchCase {
    std::string name;
    PortInfo port;
};

// Makes GoogleTest report a failing case by its name.
std::ostream& operator<<(std::ostream& out, const MatchCase& c) { return out << c.name; }

class PortMatching : public testing::TestWithParam<MatchCase> {};

TEST_P(PortMatching, FindsTheSignatureInAnyTextInEitherCase) {
    // The match stands between two ports that do not match, so taking simply the first or the last
    // would fail.
    const std::vector<PortInfo> ports{console, GetParam().port, other_usb};
    EXPECT_EQ(select_serial_device(ports), GetParam().port.device);
}

// The signature may stand in the device name, the description or the hardware id. A port with it
// in all three is still one port: counting hits instead of ports would fail as more than one
// device. The Windows rows spell the ids as VID_0403 and PID_6014, which match only after
// usb_hardware_id has rewritten them.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortMatching,
    testing::Values(
        MatchCase{"HardwareId",
                  {"/dev/ttyUSB1", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1"}},
        MatchCase{"HardwareIdLowerCase", {"COM4", "USB Serial Port", "usb vid:pid=0403:6014"}},
        MatchCase{"Description", {"/dev/cu.usbserial", "FTDI 0403:6014", ""}},
        MatchCase{"DescriptionOtherCase", {"/dev/ttyX", "bridge 0403:6014", "n/a"}},
        MatchCase{"DeviceName", {"/dev/serial/by-id/usb-0403:6014-if00", "", ""}},
        MatchCase{"DeviceNameUpperCase", {"\\\\.\\USB#0403:6014", "", ""}},
        MatchCase{"InEveryTextCountsOnce", {"/dev/0403:6014", "0403:6014", "VID:PID=0403:6014"}},
        // Windows names the ids in its own way; only the hardware id has them.
        MatchCase{"WindowsFtdiDriver",
                  {"COM5", "USB Serial Port (COM5)",
                   usb_hardware_id("FTDIBUS\\COMPORT&VID_0403&PID_6014",
                                   "FTDIBUS\\VID_0403+PID_6014+FT1234XYZA\\0000", "")}},
        MatchCase{"WindowsInBoxDriver",
                  {"COM12", "USB Serial Device (COM12)",
                   usb_hardware_id("USB\\VID_0403&PID_6014&REV_0900",
                                   "USB\\VID_0403&PID_6014\\FT1234XYZ", "")}}),
    [](const testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// ttyUSB3 is listed before ttyUSB1 and must stay first, so the result is not sorted by name. The
// two also match in different texts, one in the hardware id and one in the description.
TEST(PortMatching, KeepsEveryMatchInEnumerationOrder) {
    const PortInfo first{"/dev/ttyUSB3", "", "USB VID:PID=0403:6014 SER=B"};
    const PortInfo second{"/dev/ttyUSB1", "0403:6014", ""};
    const std::vector<PortInfo> kept = matching_ports({first, console, second, other_usb});
    // An assertion, because the lines below index the vector and would read past its end if fewer
    // were kept.
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].device, "/dev/ttyUSB3");
    EXPECT_EQ(kept[1].device, "/dev/ttyUSB1");
}

// The serial number that both platforms' listings append to a USB port's
// hardware id; Windows's listing is made by usb_hardware_id.
TEST(SerialNumber, IsWhatFollowsSerInTheHardwareId) {
    // The number from the FTDI driver keeps its last letter, FT1234XYZA; dropping it is left to
    // the comparison. Without a SER part the result is empty, not an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"USB VID:PID=0403:6014 SER=FT1A", "FT1A"},
        {usb_hardware_id("FTDIBUS\\COMPORT&VID_0403&PID_6014",
                         "FTDIBUS\\VID_0403+PID_6014+FT1234XYZA\\0000", ""),
         "FT1234XYZA"},
        {"USB VID:PID=0403:6014", ""},
        {"USB", ""},
        {"n/a", ""},
        {"", ""},
    };
    for (const auto& [hardware_id, serial] : cases) {
        SCOPED_TRACE(hardware_id);
        EXPECT_EQ(serial_number({"/dev/ttyUSB0", "Single RS232-HS", hardware_id}), serial);
    }
}

// A number given names its bridge on Linux, which lists the USB serial
// itself, and under FTDI's Windows driver, which appends the channel's letter.
TEST(SerialNumber, MatchesTheNumberGivenInAnyCaseOrWithTheChannelLetterA) {
    struct Row {
        std::string listed;
        std::string given;
        bool matches;
    };
    // The allowance works one way and for one letter: a listed FT1234XYZA matches a given
    // FT1234XYZ, but not the reverse, and neither B nor AA is accepted. An empty given number
    // matches nothing, even where the listed one is empty or just "A".
    const std::vector<Row> rows = {
        {"FT1234XYZ", "FT1234XYZ", true},
        {"ft1234xyz", "FT1234XYZ", true},
        {"FT1234XYZ", "Ft1234xYz", true},
        {"FT1234XYZA", "FT1234XYZ", true},
        {"FT1234XYZa", "ft1234xyz", true},
        {"FT1234XYZA", "FT1234XYZA", true},
        {"FT1234XYZB", "FT1234XYZ", false},
        {"FT1234XYZAA", "FT1234XYZ", false},
        {"FT1234XYZ", "FT1234XYZA", false},
        {"FT1234XY", "FT1234XYZ", false},
        {"FT1234XYZ", "FT1234XY", false},
        {"XFT1234XYZ", "FT1234XYZ", false},
        {"", "FT1234XYZ", false},
        {"A", "", false},
        {"", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.listed + " / " + row.given);
        EXPECT_EQ(serial_number_matches(row.listed, row.given), row.matches);
    }
}

// A list from which no single port can be chosen, and the exact message expected.
struct FailureCase {
    std::string name;
    std::vector<PortInfo> ports;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class PortMatchingFails : public testing::TestWithParam<FailureCase> {};

// Checks type and text together, since the message is what tells no device from several.
TEST_P(PortMatchingFails, WithAValueError) {
    EXPECT_THROW_MSG(select_serial_device(GetParam().ports), ValueError, GetParam().message);
}

const std::string none = "No device with signature 0403:6014 found";
const std::string two = "More than one device with signature 0403:6014 found";

// SwappedIds holds the right two numbers in the wrong order, so the signature must match as a
// whole. In TwoInstruments the matches are not adjacent, so the search has to go on past the first
// one to notice the second.
INSTANTIATE_TEST_SUITE_P(
    Lists, PortMatchingFails,
    testing::Values(FailureCase{"NoPorts", {}, none},
                    FailureCase{"NoMatch", {console, other_usb}, none},
                    FailureCase{
                        "SwappedIds", {{"/dev/ttyUSB0", "", "USB VID:PID=6014:0403"}}, none},
                    FailureCase{"TwoInstruments",
                                {{"/dev/ttyUSB0", "", "USB VID:PID=0403:6014 SER=A"},
                                 console,
                                 {"/dev/ttyUSB1", "", "USB VID:PID=0403:6014 SER=B"}},
                                two}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kelo2
