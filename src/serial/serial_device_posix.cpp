#include "serial/serial_device.hpp"

#include <filesystem>
#include <system_error>

namespace kelo2 {

std::string system_device_path(const std::string& device) { return device; }

std::string port_name(const std::string& device) { return device; }

std::string device_identity(const std::string& device) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(device, error);
    return error ? device : resolved.string();
}

}  // namespace kelo2
