/*
 * Hands back device names unchanged, whether for opening or for naming.
 */
#include "serial/serial_device.hpp"

namespace kelo2 {

std::string system_device_path(const std::string& device) { return device; }

std::string port_name(const std::string& device) { return device; }

}  // namespace kelo2
