#pragma once

#include <string>

namespace kelo2 {

// The path under which the system opens the serial device the user named.
// Windows opens COM10 and above only as "\\.\COM10"; elsewhere the name is
// the path.
std::string system_device_path(const std::string& device);

// The one spelling under which the program names the serial device the user
// gave. On Windows, where "COM3", "com3" and "\\.\COM3" are one port, it is
// "COM3"; elsewhere device paths tell case apart and the name stays as given.
std::string port_name(const std::string& device);

// One text for every name of one serial device: on Windows its port name;
// elsewhere its path with every link resolved (/dev/serial/by-id/... gives
// /dev/ttyUSB0), or the name as given when it does not resolve.
std::string device_identity(const std::string& device);

}  // namespace kelo2
