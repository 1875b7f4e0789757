#include "cli/watched_ports.hpp"

#include "serial/device_discovery.hpp"
#include "serial/windows_ports.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kelo2 {

namespace {

// Windows lists every COM port it has; its name is no file to look for.
bool device_file_exists(const std::string& device) {
    std::error_code error;
    return !is_com_port_name(device) && std::filesystem::exists(device, error);
}

}  // namespace

std::vector<PortInfo> watched_ports(const Args& args, const PortListing::PortLister& list_ports) {
    const std::vector<PortInfo> listed = list_ports();
    if (args.ports.empty()) {
        return matching_ports(listed);
    }
    std::vector<PortInfo> present;
    for (const std::string& device : args.ports) {
        const auto found = std::find_if(listed.begin(), listed.end(), [&device](const PortInfo& p) {
            return p.device == device;
        });
        if (found != listed.end()) {
            present.push_back(*found);
        } else if (device_file_exists(device)) {
            present.push_back({device, "", ""});
        }
    }
    return present;
}

std::string watched_text(const Args& args) {
    if (args.ports.empty()) {
        return device_signature;
    }
    std::string text;
    for (const std::string& device : args.ports) {
        text += (text.empty() ? "" : ", ") + device;
    }
    return text;
}

}  // namespace kelo2
