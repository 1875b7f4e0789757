#include "serial/device_discovery.hpp"

#include "base/debug.hpp"
#include "base/text_case.hpp"

#include <algorithm>
#include <iterator>

namespace kelo2 {

bool carries_signature(const PortInfo& port) {
    const std::string signature = lower_case(device_signature);
    for (const std::string* text : {&port.device, &port.description, &port.hardware_id}) {
        if (lower_case(*text).find(signature) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string serial_number(const PortInfo& port) {
    const std::string marker = " SER=";
    const std::size_t at = port.hardware_id.find(marker);
    return at == std::string::npos ? "" : port.hardware_id.substr(at + marker.size());
}

std::vector<PortInfo> matching_ports(const std::vector<PortInfo>& ports) {
    std::vector<PortInfo> kept;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(kept), carries_signature);
    return kept;
}

namespace {

std::string none_found() {
    return std::string("No device with signature ") + device_signature + " found";
}

}  // namespace

std::string select_serial_device(const std::vector<PortInfo>& ports) {
    const std::vector<PortInfo> kept = matching_ports(ports);
    if (kept.empty()) {
        throw ValueError(none_found());
    }
    if (kept.size() > 1) {
        throw ValueError(std::string("More than one device with signature ") + device_signature +
                         " found");
    }
    return kept.front().device;
}

std::vector<std::string> select_serial_devices(const std::vector<PortInfo>& ports) {
    std::vector<std::string> devices;
    for (const PortInfo& port : matching_ports(ports)) {
        devices.push_back(port.device);
    }
    if (devices.empty()) {
        throw ValueError(none_found());
    }
    return devices;
}

std::optional<std::string> usb_serial_number(const std::vector<PortInfo>& ports,
                                             const std::string& device) {
    const auto port = std::find_if(ports.begin(), ports.end(),
                                   [&device](const PortInfo& p) { return p.device == device; });
    if (port == ports.end()) {
        return std::nullopt;
    }
    std::string number = serial_number(*port);
    if (number.empty()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace kelo2
