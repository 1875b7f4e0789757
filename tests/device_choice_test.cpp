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

const PortInfo console{"/dev/ttyS0", "ttyS0", "n/a"};
const PortInfo first{"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"};
const PortInfo second{"/dev/ttyUSB2", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT2B"};

struct ChoiceCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<PortInfo> ports;       // the system's
    std::vector<std::string> devices;  // chosen, when no failure
    std::string error;                 // the ValueError's message, or empty
    bool listed;                       // whether the system's ports were asked for
};

std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << c.name; }

class DeviceChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoice, GivesTheDevicesOfTheRunOrFailsBeforeAnyIsOpened) {
    const ChoiceCase& c = GetParam();
    const Args args = make_option_parser().parse(c.args);
    bool listed = false;
    const PortListing::PortLister list_ports = [&] {
        listed = true;
        return c.ports;
    };

    std::vector<std::string> devices;
    std::string error;
    try {
        devices = chosen_devices(args, list_ports);
    } catch (const ValueError& failure) {
        error = failure.what();
    }
    EXPECT_EQ(devices, c.devices);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(listed, c.listed);
}

const std::string none_found = "No device with signature 0403:6014 found";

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
        ChoiceCase{"AllOfNone", {"--all"}, {console}, {}, none_found, true}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kelo2
