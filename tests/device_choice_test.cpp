// The devices a run is for, as the command line chooses them: the ports
// given, every instrument found, or the one found.

#include "base/debug.hpp"
#include "cli/device_choice.hpp"
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Its hardware id has no vendor and product numbers, so it may appear in a listing but is never
// chosen by signature.
const PortInfo console{"/dev/ttyS0", "ttyS0", "n/a"};
// first and second differ in device and serial number only, so a run without a port or serial
// number cannot decide between them.
const PortInfo first{"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"};
const PortInfo second{"/dev/ttyUSB2", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT2B"};
// The same number on a bridge of another kind, and on a second instrument's.
const PortInfo adapter{"/dev/ttyUSB3", "CP2102 USB to UART Bridge Controller",
                       "USB VID:PID=10C4:EA60 SER=FT2B"};
// Carries second's serial number in lower case. As numbers match in any case, asking for FT2B
// finds both ports.
const PortInfo twin{"/dev/ttyUSB4", "Single RS232-HS", "USB VID:PID=0403:6014 SER=ft2b"};
// As FTDI's Windows driver lists the bridge with USB serial number FT1234XYZ.
const PortInfo ftdi_driver{"COM5", "USB Serial Port (COM5)",
                           "USB VID:PID=0403:6014 SER=FT1234XYZA"};

// One command line against one list of ports. Either devices or error is filled, never both.
struct ChoiceCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<PortInfo> ports;       // the system's
    std::vector<std::string> devices;  // chosen, when no failure
    std::string error;                 // the ValueError's message, or empty
    bool listed;                       // whether the system's ports were asked for
};

// GoogleTest prints a failing parameter through this operator, so the report shows the case's name
// and not the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << c.name; }

class DeviceChoice : public testing::TestWithParam<ChoiceCase> {};

// Parses the arguments with the real option parser, so the cases cover the spelling of the options
// as well as the choice made from them.
TEST_P(DeviceChoice, GivesTheDevicesOfTheRunOrFailsBeforeAnyIsOpened) {
    const ChoiceCase& c = GetParam();
    const Args args = make_option_parser().parse(c.args);
    bool listed = false;
    // Stands in for the system's listing and notes that it was called. Ports given with -p must be
    // taken without asking the system at all.
    const PortListing::PortLister list_ports = [&] {
        listed = true;
        return c.ports;
    };

    std::vector<std::string> devices;
    std::string error;
    // Only a ValueError counts as a refusal; an exception of another type escapes and fails the
    // test.
    try {
        devices = chosen_devices(args, list_ports);
    } catch (const ValueError& failure) {
        error = failure.what();
    }
    // Checked in failing cases too: when chosen_devices throws, the assignment never happens and
    // the list stays empty, as those rows expect.
    EXPECT_EQ(devices, c.devices);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(listed, c.listed);
}

// The same message is expected with and without --all: asking for every instrument still fails
// when there is none.
const std::string none_found = "No device with signature 0403:6014 found";

// Order follows the request where one is given: -p and --serial-number keep the command line's
// order, while --all keeps the listing's. Serial numbers outrank --all, and each must match
// exactly one port with the signature, so one missing number fails the whole run even if another
// was found. FT1234XYZ and FT1234XYZA both match COM5, and that is refused rather than giving the
// device twice. The lambda at the end names each test after its case, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, DeviceChoice,
    testing::Values(
        ChoiceCase{"OnePortGiven", {"-p", "COM3"}, {console, first}, {"COM3"}, "", false},
        ChoiceCase{"PortsGivenInTheirOrder",
                   {"-p", "/dev/ttyUSB2", "--port", "/dev/ttyS0"},
                   {console, first, second},
                   {"/dev/ttyUSB2", "/dev/ttyS0"},
                   "",
                   false},
        ChoiceCase{"TheOneFound", {}, {console, first}, {"/dev/ttyUSB0"}, "", true},
        ChoiceCase{"NoneFound", {}, {console}, {}, none_found, true},
        ChoiceCase{"TwoFoundWithoutAll",
                   {},
                   {first, console, second},
                   {},
                   "More than one device with signature 0403:6014 found",
                   true},
        ChoiceCase{"AllFoundInTheListingsOrder",
                   {"--all"},
                   {second, console, first},
                   {"/dev/ttyUSB2", "/dev/ttyUSB0"},
                   "",
                   true},
        ChoiceCase{"AllOfNone", {"--all"}, {console}, {}, none_found, true},
        ChoiceCase{"OneBySerialNumber",
                   {"--serial-number", "FT2B"},
                   {first, console, second},
                   {"/dev/ttyUSB2"},
                   "",
                   true},
        ChoiceCase{"SerialNumbersInTheirOrder",
                   {"--serial-number", "FT2B", "--serial-number=FT1A"},
                   {first, console, second},
                   {"/dev/ttyUSB2", "/dev/ttyUSB0"},
                   "",
                   true},
        ChoiceCase{"AllAddsNothingToSerialNumbers",
                   {"--all", "--serial-number", "FT1A"},
                   {first, second},
                   {"/dev/ttyUSB0"},
                   "",
                   true},
        ChoiceCase{"SerialNumberInAnyCase",
                   {"--serial-number", "ft2b"},
                   {first, second},
                   {"/dev/ttyUSB2"},
                   "",
                   true},
        ChoiceCase{"SerialNumberOfTheWindowsDriversChannelA",
                   {"--serial-number", "FT1234XYZ"},
                   {first, ftdi_driver},
                   {"COM5"},
                   "",
                   true},
        ChoiceCase{"SerialNumberMissing",
                   {"--serial-number", "FT1A", "--serial-number", "FT9Z"},
                   {first, second},
                   {},
                   "No device with signature 0403:6014 and serial number FT9Z found",
                   true},
        ChoiceCase{"SerialNumberOnlyOnAnotherBridge",
                   {"--all", "--serial-number", "FT2B"},
                   {first, adapter},
                   {},
                   "No device with signature 0403:6014 and serial number FT2B found",
                   true},
        ChoiceCase{"SerialNumberOnTwoPorts",
                   {"--serial-number", "FT2B"},
                   {second, first, twin},
                   {},
                   "More than one device with signature 0403:6014 and serial number FT2B found",
                   true},
        ChoiceCase{"TwoSerialNumbersOfOnePort",
                   {"--serial-number", "FT1234XYZ", "--serial-number", "FT1234XYZA"},
                   {ftdi_driver},
                   {},
                   "Serial numbers FT1234XYZ and FT1234XYZA name one device, COM5",
                   true}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kelo2
