// The instruments --watch finds present: the listed ports with the
// instrument's signature, or the ports named with -p that are listed or
// whose device file exists.

#include "base/debug.hpp"
#include "cli/options.hpp"
#include "cli/watched_ports.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Not on USB, so the listing has no ids for it and the signature cannot match.
const PortInfo console{"/dev/ttyS0", "ttyS0", "n/a"};
const PortInfo first{"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"};
const PortInfo adapter{"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller",
                       "USB VID:PID=10C4:EA60 SER=0001"};
// Carries the signature but no SER part: it counts as an instrument when no serial number is asked
// for, and is left out when one is.
const PortInfo second{"/dev/ttyUSB2", "Single RS232-HS", "USB VID:PID=0403:6014"};
const std::vector<PortInfo> listing = {console, first, adapter, second};

// The returned function holds its own copy of the ports, so it can be called after the caller's
// vector is gone.
PortListing::PortLister lister(const std::vector<PortInfo>& ports) {
    return [ports] { return ports; };
}

std::vector<std::string> devices(const std::vector<PortInfo>& ports) {
    std::vector<std::string> names;
    for (const PortInfo& port : ports) {
        names.push_back(port.device);
    }
    return names;
}

TEST(WatchedPorts, WithoutPortsEveryListedPortWithTheSignature) {
    const Args args = make_option_parser().parse({"--watch"});
    const std::vector<PortInfo> found = watched_ports(args, lister(listing));
    // The adapter is on USB too, but its ids 10C4:EA60 differ from 0403:6014. The order is that of
    // the listing.
    EXPECT_EQ(devices(found), (std::vector<std::string>{first.device, second.device}));
    EXPECT_EQ(found[0].hardware_id, first.hardware_id);
    EXPECT_EQ(watched_text(args), "0403:6014");
}

// A named port is present when the listing names it, whatever its adapter,
// or when its device file exists (a pseudo-terminal, a link); in the order
// named.
TEST(WatchedPorts, NamedPortsArePresentWhenListedOrTheirFileExists) {
    const TempDir dir;
    const std::string link = (dir / "instrument").string();
    // Just a path: nothing is written there, so this name is neither listed nor a file.
    const std::string gone = (dir / "gone").string();
    dir.write("instrument", "");
    const Args args = make_option_parser().parse(
        {"--watch", "-p", gone, "-p", link, "-p", "COM7", "-p", adapter.device});

    const std::vector<PortInfo> found = watched_ports(args, lister(listing));

    EXPECT_EQ(devices(found), (std::vector<std::string>{link, adapter.device}));
    // Found through its file alone, so there is no listing entry to take a hardware id from.
    EXPECT_EQ(found[0].hardware_id, "");
    EXPECT_EQ(found[1].hardware_id, adapter.hardware_id);
    // The text repeats what was asked for, absent ports included, while the result above holds
    // what is present.
    EXPECT_EQ(watched_text(args), gone + ", " + link + ", COM7, " + adapter.device);
}

// Numbers absent now are simply not there yet; a bridge of another kind with
// a number given is no instrument.
TEST(WatchedPorts, WithSerialNumbersOnlyTheInstrumentsWithThoseNumbers) {
    // The listed number has a final A that the number asked for lacks: ft1234xyz has to match
    // FT1234XYZA, whatever the case.
    const PortInfo windows{"COM5", "USB Serial Port (COM5)",
                           "USB VID:PID=0403:6014 SER=FT1234XYZA"};
    const PortInfo third{"/dev/ttyUSB3", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT3C"};
    // 0001 is the number of the CP2102 adapter, FT7 that of no port, and the FT3C of the third
    // instrument is not asked for.
    const Args args =
        make_option_parser().parse({"--watch", "--serial-number", "ft1234xyz", "--serial-number",
                                    "0001", "--serial-number", "FT7", "--serial-number", "FT1A"});

    const std::vector<PortInfo> found =
        watched_ports(args, lister({console, first, adapter, second, third, windows}));

    // Listing order, not that of the options: FT1A is given last but its port comes first.
    EXPECT_EQ(devices(found), (std::vector<std::string>{first.device, windows.device}));
    EXPECT_EQ(found[1].hardware_id, windows.hardware_id);
    EXPECT_EQ(watched_text(args), "0403:6014 with serial number FT1234XYZ, 0001, FT7 or FT1A");
}

TEST(WatchedPorts, TheTextNamesOneOrTwoSerialNumbersPlainly) {
    const auto text = [](const std::vector<std::string>& args) {
        return watched_text(make_option_parser().parse(args));
    };
    EXPECT_EQ(text({"--watch", "--serial-number", "A"}), "0403:6014 with serial number A");
    EXPECT_EQ(text({"--watch", "--serial-number", "A", "--serial-number", "B"}),
              "0403:6014 with serial number A or B");
}

TEST(WatchedPorts, AFailedListingPassesOut) {
    const Args args = make_option_parser().parse({"--watch"});
    // The lister's exception has to reach the caller with its type and text intact; an empty
    // result would read as no instrument present.
    EXPECT_THROW_MSG(watched_ports(args,
                                   []() -> std::vector<PortInfo> {
                                       throw OsError("Cannot list the serial ports: out of memory");
                                   }),
                     OsError, "Cannot list the serial ports: out of memory");
}

}  // namespace

}  // namespace kelo2
