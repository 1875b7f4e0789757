/*
 * Checks how Windows device ids become the hardware id text of a port listing, and how COM port
 * names become device paths and are brought back to one spelling. Most of it is tables of strings:
 * a row reaches the test body through GetParam() and lends its name to the test. The functions
 * under test take plain strings, so these rows need no device, and the expectations split by
 * _WIN32 where the result depends on the platform. One test does go to the system, to see how a
 * failed opening is reported.
 */
#include "base/debug.hpp"
#include "serial/serial_device.hpp"
#include "serial/serial_port.hpp"
#include "serial/windows_ports.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

namespace {

struct HardwareIdCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    std::string name;
    std::string hardware_id;
    std::string instance_id;
    // Counts just for one interface of a composite device (MI_ in its ids), and then only if the
    // parent has the same vendor and product ids: the hub 05E3:0610 above an interface of
    // 0403:6010 lends no serial number.
    std::string parent_instance_id;
    std::string expected;
};

// googletest prints a parameter with this operator; without it a failure would show the case in a
// far less readable form.
std::ostream& operator<<(std::ostream& out, const HardwareIdCase& c) { return out << c.name; }

class UsbHardwareId : public testing::TestWithParam<HardwareIdCase> {};

TEST_P(UsbHardwareId, InTheListingsForm) {
    const HardwareIdCase& c = GetParam();
    EXPECT_EQ(usb_hardware_id(c.hardware_id, c.instance_id, c.parent_instance_id), c.expected);
}

// Serves as the parent in the first FTDI row and as the port's own instance in the in-box rows. It
// ends in XYZ where the FTDIBUS id ends in XYZA, so the first row also shows that the number comes
// from the port's own id and not from the parent.
const std::string ftdi_hub = "USB\\VID_0403&PID_6014\\FT1234XYZ";

// The result has three levels: "n/a" off USB, "USB" when on USB without a well-formed pair of ids,
// and the full text otherwise. Ids need exactly four hex digits each, vendor first, and come out
// in upper case; a serial number keeps its case. In FTDIBUS\VID_0403+PID_6014+FT99\0000 the number
// is what stands between the second plus and the next backslash, and an empty one leaves SER= out.
// In USB\VID_0403&PID_6014\5&2B8F1D3A&0&2 the last part contains "&", the mark of a name made up
// by Windows, so it is not taken as a serial number.
INSTANTIATE_TEST_SUITE_P(
    Ids, UsbHardwareId,
    testing::Values(
        // FTDI's own driver.
        HardwareIdCase{"FtdiDriver", "FTDIBUS\\COMPORT&VID_0403&PID_6014",
                       "FTDIBUS\\VID_0403+PID_6014+FT1234XYZA\\0000", ftdi_hub,
                       "USB VID:PID=0403:6014 SER=FT1234XYZA"},
        HardwareIdCase{"FtdiFormAsHardwareId", "FTDIBUS\\VID_0403+PID_6014+FT1234XYZA\\0000", "",
                       "", "USB VID:PID=0403:6014 SER=FT1234XYZA"},
        HardwareIdCase{"FtdiSerialWithoutPortSuffix", "FTDIBUS\\COMPORT&VID_0403&PID_6014",
                       "FTDIBUS\\VID_0403+PID_6014+FT99\\0000", "",
                       "USB VID:PID=0403:6014 SER=FT99"},
        HardwareIdCase{"FtdiEmptySerial", "FTDIBUS\\COMPORT&VID_0403&PID_6014",
                       "FTDIBUS\\VID_0403+PID_6014+\\0000", "", "USB VID:PID=0403:6014"},
        HardwareIdCase{"FtdiLowerCaseKeepsSerialCase", "ftdibus\\comport&vid_0403&pid_601a",
                       "ftdibus\\vid_0403+pid_601a+ft12ab\\0000", "",
                       "USB VID:PID=0403:601A SER=ft12ab"},
        // The in-box driver.
        HardwareIdCase{"InBox", "USB\\VID_0403&PID_6014&REV_0900", ftdi_hub, "",
                       "USB VID:PID=0403:6014 SER=FT1234XYZ"},
        HardwareIdCase{"InBoxWithoutRevision", "USB\\VID_0403&PID_6014", ftdi_hub, "",
                       "USB VID:PID=0403:6014 SER=FT1234XYZ"},
        HardwareIdCase{"InBoxLowerCaseHex", "USB\\VID_10c4&PID_ea60&REV_0100",
                       "USB\\VID_10C4&PID_EA60\\0001", "", "USB VID:PID=10C4:EA60 SER=0001"},
        HardwareIdCase{"InBoxNameMadeUpByWindows", "USB\\VID_0403&PID_6014&REV_0900",
                       "USB\\VID_0403&PID_6014\\5&2B8F1D3A&0&2", "", "USB VID:PID=0403:6014"},
        HardwareIdCase{"NoInstanceId", "USB\\VID_0403&PID_6014&REV_0900", "", "",
                       "USB VID:PID=0403:6014"},
        HardwareIdCase{"IdsOnlyInInstanceId", "", ftdi_hub, "",
                       "USB VID:PID=0403:6014 SER=FT1234XYZ"},
        // One interface of a composite device takes its parent's serial number.
        HardwareIdCase{"Interface", "USB\\VID_0403&PID_6010&REV_0700&MI_01",
                       "USB\\VID_0403&PID_6010&MI_01\\6&1A2B3C4D&0&0001",
                       "USB\\VID_0403&PID_6010\\FT5678", "USB VID:PID=0403:6010 SER=FT5678"},
        HardwareIdCase{"InterfaceOfParentWithoutSerial", "USB\\VID_0403&PID_6010&MI_00",
                       "USB\\VID_0403&PID_6010&MI_00\\6&1A2B3C4D&0&0000",
                       "USB\\VID_0403&PID_6010\\5&3C1F&0&4", "USB VID:PID=0403:6010"},
        HardwareIdCase{"InterfaceUnderAHub", "USB\\VID_0403&PID_6010&MI_00",
                       "USB\\VID_0403&PID_6010&MI_00\\6&1A2B3C4D&0&0000",
                       "USB\\VID_05E3&PID_0610\\HUB01", "USB VID:PID=0403:6010"},
        HardwareIdCase{"NotAnInterfaceIgnoresParent", "USB\\VID_0403&PID_6014&REV_0900",
                       "USB\\VID_0403&PID_6014\\5&2B8F1D3A&0&2", "USB\\VID_0403&PID_6014\\FT1",
                       "USB VID:PID=0403:6014"},
        // Ports not on USB.
        HardwareIdCase{"Acpi", "ACPI\\PNP0501", "ACPI\\PNP0501\\1", "ACPI\\PNP0A08\\0", "n/a"},
        HardwareIdCase{
            "Bluetooth", "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&00010047_PID&0000",
            "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1&0&0", "", "n/a"},
        HardwareIdCase{"Nothing", "", "", "", "n/a"},
        // Malformed ids on USB.
        HardwareIdCase{"NotHex", "USB\\VID_04G3&PID_6014", "", "", "USB"},
        HardwareIdCase{"ThreeDigits", "USB\\VID_403&PID_6014", "", "", "USB"},
        HardwareIdCase{"FiveDigits", "USB\\VID_0403&PID_60140", "", "", "USB"},
        HardwareIdCase{"NoProductId", "USB\\VID_0403", "", "", "USB"},
        HardwareIdCase{"Truncated", "USB\\VID_0403&PID_60", "", "", "USB"},
        HardwareIdCase{"WrongSeparator", "USB\\VID_0403_PID_6014", "", "", "USB"},
        HardwareIdCase{"InsideAWord", "FTDIBUS\\XVID_0403&PID_6014", "", "", "USB"},
        HardwareIdCase{"SwappedOrder", "USB\\PID_6014&VID_0403", "", "", "USB"},
        // A second candidate after a malformed one counts.
        HardwareIdCase{"SecondCandidate", "USB\\VID_04&VID_0403&PID_6014", "", "",
                       "USB VID:PID=0403:6014"}),
    [](const testing::TestParamInfo<HardwareIdCase>& info) { return info.param.name; });

struct PathCase {
    std::string name;
    std::string device;
    std::string path;
    // True exactly for the rows whose path gains the prefix. A name already in the device
    // namespace is false here and passes through unchanged, so the prefix is not added twice.
    bool com_port;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

class WindowsDevicePath : public testing::TestWithParam<PathCase> {};

TEST_P(WindowsDevicePath, PutsComPortsInTheDeviceNamespace) {
    EXPECT_EQ(windows_device_path(GetParam().device), GetParam().path);
    EXPECT_EQ(is_com_port_name(GetParam().device), GetParam().com_port);
}

// The path differs from the name only on Windows, where it is the rule above.
TEST_P(WindowsDevicePath, IsTheSystemPathOnWindowsOnly) {
#ifdef _WIN32
    EXPECT_EQ(system_device_path(GetParam().device), GetParam().path);
#else
    // Elsewhere even COM5 is an ordinary file name and has to stay as it is.
    EXPECT_EQ(system_device_path(GetParam().device), GetParam().device);
#endif
}

// One spelling per port: the one the listing and discovery give ("COM3").
TEST(WindowsPortName, IsTheComPortInUpperCaseOutsideTheDeviceNamespace) {
    // Pairs of the name given and the spelling expected. The namespace prefix is dropped only when
    // a COM port follows it, and a number with a leading zero, as in COM03, does not make one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"COM3", "COM3"},
        {"com3", "COM3"},
        {"Com12", "COM12"},
        {"\\\\.\\COM3", "COM3"},
        {"\\\\.\\com10", "COM10"},
        // Not a COM port: kept as given, namespace and case included.
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"\\\\.\\COM", "\\\\.\\COM"},
        {"lpt1", "lpt1"},
        {"COM03", "COM03"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"", ""},
    };
    for (const auto& [given, spelt] : cases) {
        EXPECT_EQ(windows_port_name(given), spelt) << given;
    }
#ifdef _WIN32
    EXPECT_EQ(port_name("\\\\.\\com7"), "COM7");
#else
    // File names are case-sensitive here, so changing the case could name another device.
    EXPECT_EQ(port_name("/dev/ttyusb0"), "/dev/ttyusb0");
#endif
}

// The failure names the port as the user gave it, not the path opened.
TEST(ComPortOpening, FailsNamingThePortAsGiven) {
    // High numbers that a test machine is unlikely to have, so that the opening fails. The
    // lower-case one shows that the message does not change the spelling to COM251.
    for (const std::string name : {"COM250", "com251"}) {
        // Only the start is compared, since the reason after the colon comes from the system and
        // differs between platforms.
        EXPECT_THROW_MSG_THAT(open_serial_port(name, 921600), OsError,
                              testing::StartsWith("Cannot open serial device " + name + ": "));
    }
}

// Each row runs through both tests of the suite. The whole name has to match: XCOM1 and COM1A
// contain a COM name but are left alone, and so is COM without a number.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsDevicePath,
    testing::Values(PathCase{"TwoDigits", "COM10", "\\\\.\\COM10", true},
                    PathCase{"ThreeDigits", "COM256", "\\\\.\\COM256", true},
                    PathCase{"OneDigit", "COM5", "\\\\.\\COM5", true},
                    PathCase{"LowerCaseKept", "com12", "\\\\.\\com12", true},
                    PathCase{"MixedCase", "Com3", "\\\\.\\Com3", true},
                    PathCase{"AlreadyInNamespace", "\\\\.\\COM10", "\\\\.\\COM10", false},
                    PathCase{"NoNumber", "COM", "COM", false},
                    PathCase{"NotANumber", "COM1A", "COM1A", false},
                    PathCase{"Parallel", "LPT1", "LPT1", false},
                    PathCase{"Prefix", "XCOM1", "XCOM1", false},
                    PathCase{"PosixDevice", "/dev/ttyUSB0", "/dev/ttyUSB0", false},
                    PathCase{"Empty", "", "", false}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kelo2
