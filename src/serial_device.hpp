#pragma once

#include <string>

namespace kelo2 {

// The path under which the system opens the serial device the user named.
// Windows opens COM10 and above only as "\\.\COM10"; elsewhere the name is
// the path.
std::string system_device_path(const std::string& device);

}  // namespace kelo2
