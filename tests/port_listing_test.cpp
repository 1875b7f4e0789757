// The serial ports as --list-ports shows them, from a given port list.

#include "cli/main.hpp"
#include "cli/port_listing.hpp"
#include "support/fake_output.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// The fields are device, description and hardware id, in that order. The listing's serial number
// column is no field here: it is the SER= part of the hardware id, so FT1A for the instrument and
// a dash for this port, whose hardware id has none.
const PortInfo console{"/dev/ttyS0", "ttyS0", "n/a"};
const PortInfo instrument{"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"};
// At 36 characters this is the longest description of the shared ports, so it sets the width of
// the Description column wherever it is listed.
const PortInfo other_usb{"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller",
                         "USB VID:PID=10C4:EA60 SER=0001"};

// One port list and the complete text expected for it. The name also becomes the end of the test's
// name, so it has to be unique in the suite and hold nothing but letters, digits and underscores.
struct ListingCase {
    std::string name;
    std::vector<PortInfo> ports;
    std::string shown;
};

// GoogleTest prints a parameter through this operator when a test fails; without it the case would
// appear as a dump of its bytes. It has to stay in the namespace of ListingCase to be found.
std::ostream& operator<<(std::ostream& out, const ListingCase& c) { return out << c.name; }

class PortListingShows : public testing::TestWithParam<ListingCase> {};

// The text is compared whole, so a changed blank, a port out of order or a different closing line
// fails the case.
TEST_P(PortListingShows, EveryPortAlignedWithTheInstrumentsMarked) {
    FakeOutput output;
    // The ports come from a callable instead of the system. The lambda needs no capture because
    // GetParam is static.
    PortListing(output, [] { return GetParam().ports; }).show();
    EXPECT_EQ(output.text(), GetParam().shown);
    EXPECT_EQ(output.err_text(), "");
}

// Each column but the last is padded to its widest text, header included, plus two blanks; the
// first two characters of a line are kept for the marker. With COM12 the header Device (6
// characters) is wider than the port (5), so the column takes 8. In WideCharacters the accented
// description has 17 characters but 18 bytes in UTF-8, and the column takes 19. Missing texts show
// as a dash, ports keep the order given, and an empty list gives one line without a header. The
// signature matches in either case, while a lowercase "ser=" yields no serial number.
INSTANTIATE_TEST_SUITE_P(
    Lists, PortListingShows,
    testing::Values(
        ListingCase{"NoPorts", {}, "No serial ports found\n"},
        ListingCase{"NoInstrument",
                    {console, other_usb},
                    "  Device        Serial number  Description                           "
                    "Hardware id\n"
                    "  /dev/ttyS0    -              ttyS0                                 n/a\n"
                    "  /dev/ttyUSB1  0001           CP2102 USB to UART Bridge Controller  "
                    "USB VID:PID=10C4:EA60 SER=0001\n"
                    "No port carries the instrument's signature 0403:6014\n"},
        ListingCase{"OneInstrument",
                    {console, instrument, other_usb},
                    "  Device        Serial number  Description                           "
                    "Hardware id\n"
                    "  /dev/ttyS0    -              ttyS0                                 n/a\n"
                    "* /dev/ttyUSB0  FT1A           Single RS232-HS                       "
                    "USB VID:PID=0403:6014 SER=FT1A\n"
                    "  /dev/ttyUSB1  0001           CP2102 USB to UART Bridge Controller  "
                    "USB VID:PID=10C4:EA60 SER=0001\n"
                    "* marks a port with the instrument's signature 0403:6014\n"},
        // Marked as discovery matches: in any text, in either case.
        ListingCase{"TwoInstrumentsInOrder",
                    {{"COM12", "USB Serial Port (COM12)", "usb vid:pid=0403:6014 ser=b"},
                     {"COM3", "Communications Port (COM3)", "n/a"},
                     {"COM4", "bridge 0403:6014", "USB"}},
                    "  Device  Serial number  Description                 Hardware id\n"
                    "* COM12   -              USB Serial Port (COM12)     "
                    "usb vid:pid=0403:6014 ser=b\n"
                    "  COM3    -              Communications Port (COM3)  n/a\n"
                    "* COM4    -              bridge 0403:6014            USB\n"
                    "* marks a port with the instrument's signature 0403:6014\n"},
        ListingCase{"SwappedIdsAreNoInstrument",
                    {{"COM5", "USB Serial Port", "USB VID:PID=6014:0403"}},
                    "  Device  Serial number  Description      Hardware id\n"
                    "  COM5    -              USB Serial Port  USB VID:PID=6014:0403\n"
                    "No port carries the instrument's signature 0403:6014\n"},
        ListingCase{"MissingTexts",
                    {{"/dev/ttyACM0", "", ""}, {"/dev/ttyUSB2", "", "USB VID:PID=0403:6014"}},
                    "  Device        Serial number  Description  Hardware id\n"
                    "  /dev/ttyACM0  -              -            -\n"
                    "* /dev/ttyUSB2  -              -            USB VID:PID=0403:6014\n"
                    "* marks a port with the instrument's signature 0403:6014\n"},
        // The serial number that --serial-number takes, however long.
        ListingCase{
            "LongSerialNumber",
            {{"COM7", "USB Serial Port (COM7)", "USB VID:PID=0403:6014 SER=FT1234XYZA"},
             {"COM8", "USB Serial Port (COM8)", "USB VID:PID=0403:6014 SER=0123456789ABCDEF01"}},
            "  Device  Serial number       Description             Hardware id\n"
            "* COM7    FT1234XYZA          USB Serial Port (COM7)  "
            "USB VID:PID=0403:6014 SER=FT1234XYZA\n"
            "* COM8    0123456789ABCDEF01  USB Serial Port (COM8)  "
            "USB VID:PID=0403:6014 SER=0123456789ABCDEF01\n"
            "* marks a port with the instrument's signature 0403:6014\n"},
        // A column is as wide as its widest text in characters, not bytes.
        ListingCase{"WideCharacters",
                    {{"COM1", "Port série (COM1)", "n/a"}, {"COM2", "Port (COM2)", "n/a"}},
                    "  Device  Serial number  Description        Hardware id\n"
                    "  COM1    -              Port série (COM1)  n/a\n"
                    "  COM2    -              Port (COM2)        n/a\n"
                    "No port carries the instrument's signature 0403:6014\n"}),
    [](const testing::TestParamInfo<ListingCase>& info) { return info.param.name; });

// The listing needs no release: the version file named does not exist.
struct ListingRun {
    // Runs the whole program object in-process and returns its exit status. The port callable
    // captures this, which is sound because run() returns before the struct can go away.
    int main(const std::vector<std::string>& args) {
        return Main(output, binaries,
                    {.args = args,
                     .version_file = "no-such-version.h",
                     .list_ports =
                         [this] {
                             // Counted so that a test can demand exactly one enumeration, even
                             // where the option is given twice.
                             ++listings;
                             return std::vector<PortInfo>{console, instrument};
                         }})
            .run();
    }

    // Declared in the struct rather than inside main() so that the test can still read the text
    // after the run.
    FakeOutput output;
    Binaries binaries;
    int listings = 0;
};

// The expected text comes from PortListing itself, so a change of layout has to be made only in
// the cases above; what is checked here is which arguments lead to the listing and what they leave
// out.
TEST(ListPortsOption, ListsAndEndsWithoutTheReleaseWhateverElseIsGiven) {
    FakeOutput expected;
    PortListing(expected, [] { return std::vector<PortInfo>{console, instrument}; }).show();
    // Covers the short and long option, its abbreviations down to --l, and -l inside a cluster.
    // Beside -V, --compare, --verify or a port, the listing still wins: the output holds nothing
    // else and the status is 0.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--list-ports"},
                                                                  {"-l"},
                                                                  {"--list"},
                                                                  {"--l"},
                                                                  {"-vlw"},
                                                                  {"-V", "-l"},
                                                                  {"--compare", "-l", "-p", "COM3"},
                                                                  {"--verify", "-l", "-l"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        // A new run for each argument list, so the count starts at 0 and no text is left over from
        // the list before.
        ListingRun run;
        EXPECT_EQ(run.main(args), 0);
        EXPECT_EQ(run.listings, 1);
        EXPECT_EQ(run.output.text(), expected.text());
        EXPECT_EQ(run.output.err_text(), "");
    }
}

}  // namespace

}  // namespace kelo2
