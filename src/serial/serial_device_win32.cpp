#include "serial/serial_device.hpp"

#include "serial/windows_ports.hpp"

namespace kelo2 {

std::string system_device_path(const std::string& device) { return windows_device_path(device); }

std::string port_name(const std::string& device) { return windows_port_name(device); }

std::string device_identity(const std::string& device) { return windows_port_name(device); }

}  // namespace kelo2
