#pragma once

#include <string>

namespace kelo2 {

// How Windows names serial ports and their devices, as plain text rules that
// every platform builds, so that they are tested everywhere.

// Whether name is a COM port's name, "COM" and digits in any case ("COM5",
// "com10"); LPT ports and other names are not.
bool is_com_port_name(const std::string& name);

// The one spelling of a port's name: Windows takes "COM3", "com3" and
// "\\.\COM3" for one port, which is "COM3" here. Other names stay as given.
std::string windows_port_name(const std::string& name);

// The path that opens a port of the given name: a COM port name in the device
// namespace ("COM10" gives "\\.\COM10", the only form that opens COM10 and
// above), anything else as given.
std::string windows_device_path(const std::string& name);

// A port's hardware id in the listing's form, "USB VID:PID=vvvv:pppp" and
// " SER=..." when a serial number is known, from the device's first hardware
// id and the instance ids of the device and its parent as Windows reports
// them:
//   FTDI's driver    FTDIBUS\COMPORT&VID_0403&PID_6014
//                    FTDIBUS\VID_0403+PID_6014+FT1234XYZA\0000
//   in-box driver    USB\VID_0403&PID_6014&REV_0900
//                    USB\VID_0403&PID_6014\FT1234XYZ
// The serial number is the part after the product id in FTDI's form and the
// instance id's last part in the in-box one, unless Windows made that part up
// ("5&2b8f1d3a&0&2", with '&'). An interface of a composite device
// ("USB\VID_0403&PID_6010&MI_00\6&...") takes it from its parent, the device
// with the same ids. "USB" alone for a USB device whose ids cannot be read;
// "n/a" for any other port, such as ACPI\PNP0501.
std::string usb_hardware_id(const std::string& hardware_id, const std::string& instance_id,
                            const std::string& parent_instance_id);

}  // namespace kelo2
