/*
 * Picks the ports to watch from a fresh listing and words that choice for the user. Both functions
 * branch first on whether ports were named: if so, the names decide and the serial numbers are not
 * consulted. Otherwise the signature selects, narrowed by the serial numbers. Neither keeps state
 * between calls.
 */
#include "cli/watched_ports.hpp"

#include "serial/device_discovery.hpp"
#include "serial/windows_ports.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace kelo2 {

namespace {

// Windows lists every COM port it has; its name is no file to look for.
bool device_file_exists(const std::string& device) {
    std::error_code error;
    // With the error_code overload, a lookup that fails counts as an absent file instead of
    // throwing.
    return !is_com_port_name(device) && std::filesystem::exists(device, error);
}

bool has_any_serial_number(const PortInfo& port, const std::vector<std::string>& numbers) {
    return std::any_of(numbers.begin(), numbers.end(), [&port](const std::string& number) {
        return serial_number_matches(serial_number(port), number);
    });
}

}  // namespace

std::vector<PortInfo> watched_ports(const Args& args, const PortListing::PortLister& list_ports) {
    const std::vector<PortInfo> listed = list_ports();
    if (args.ports.empty()) {
        std::vector<PortInfo> kept = matching_ports(listed);
        if (!args.serial_numbers.empty()) {
            // One matching number is enough to keep a port; without the check for an empty list
            // above, no port would be kept.
            std::erase_if(kept, [&args](const PortInfo& port) {
                return !has_any_serial_number(port, args.serial_numbers);
            });
        }
        return kept;
    }
    std::vector<PortInfo> present;
    for (const std::string& device : args.ports) {
        const auto found = std::find_if(listed.begin(), listed.end(), [&device](const PortInfo& p) {
            return p.device == device;
        });
        if (found != listed.end()) {
            present.push_back(*found);
        } else if (device_file_exists(device)) {
            // The listing has no entry to copy here, so only the device name is filled in.
            present.push_back({device, "", ""});
        }
    }
    return present;
}

std::string watched_text(const Args& args) {
    if (!args.ports.empty()) {
        std::string text;
        for (const std::string& device : args.ports) {
            text += (text.empty() ? "" : ", ") + device;
        }
        return text;
    }
    const std::vector<std::string>& numbers = args.serial_numbers;
    std::string text = device_signature;
    // For A, B and C: i = 0 adds the introduction, i = 1 a comma as 2 < 3, and i = 2 " or " as 3
    // is the last.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i == 0) {
            text += " with serial number ";
        } else {
            text += i + 1 < numbers.size() ? ", " : " or ";
        }
        text += numbers[i];
    }
    return text;
}

}  // namespace kelo2
