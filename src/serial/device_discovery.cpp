/*
 * Picks the instrument's ports out of a listing that the caller supplies; nothing here asks the
 * system. Ports are first filtered by signature, and the selecting functions then demand one port,
 * take them all, or look one up for each serial number. Serial numbers are read from the hardware
 * id's text, so these functions depend on the form in which the listing writes it. The lookup by
 * device name skips the signature filter.
 */
#include "serial/device_discovery.hpp"

#include "base/debug.hpp"
#include "base/text_case.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace kelo2 {

bool carries_signature(const PortInfo& port) {
    // Both sides are lowered, so a signature with hexadecimal letters would match in either case
    // too.
    const std::string signature = lower_case(device_signature);
    for (const std::string* text : {&port.device, &port.description, &port.hardware_id}) {
        if (lower_case(*text).find(signature) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string serial_number(const PortInfo& port) {
    // Everything after the marker counts as the number, so nothing may follow it in the hardware
    // id: "USB VID:PID=0403:6014 SER=FT1A" gives "FT1A".
    const std::string marker = " SER=";
    const std::size_t at = port.hardware_id.find(marker);
    return at == std::string::npos ? "" : port.hardware_id.substr(at + marker.size());
}

bool serial_number_matches(const std::string& listed, const std::string& given) {
    const std::string number = upper_case(listed);
    const std::string wanted = upper_case(given);
    // Given "ft1" matches a listed "FT1" or "FT1A", but given "FT1A" does not match a listed
    // "FT1". An empty given number is refused, since it would otherwise match every port listed
    // without one.
    return !wanted.empty() && (number == wanted || number == wanted + "A");
}

std::vector<PortInfo> matching_ports(const std::vector<PortInfo>& ports) {
    std::vector<PortInfo> kept;
    std::copy_if(ports.begin(), ports.end(), std::back_inserter(kept), carries_signature);
    return kept;
}

namespace {

std::string none_found(const std::string& with = "") {
    return fmt::format("No device with signature {}{} found", device_signature, with);
}

std::string more_than_one_found(const std::string& with = "") {
    return fmt::format("More than one device with signature {}{} found", device_signature, with);
}

}  // namespace

std::string select_serial_device(const std::vector<PortInfo>& ports) {
    const std::vector<PortInfo> kept = matching_ports(ports);
    if (kept.empty()) {
        throw ValueError(none_found());
    }
    if (kept.size() > 1) {
        throw ValueError(more_than_one_found());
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

// An empty list of serial numbers gives an empty result without an error, unlike the overload that
// takes no numbers.
std::vector<std::string> select_serial_devices(const std::vector<PortInfo>& ports,
                                               const std::vector<std::string>& serial_numbers) {
    const std::vector<PortInfo> kept = matching_ports(ports);
    std::vector<std::string> devices;
    for (const std::string& number : serial_numbers) {
        const auto carries = [&number](const PortInfo& port) {
            return serial_number_matches(serial_number(port), number);
        };
        const auto found = std::find_if(kept.begin(), kept.end(), carries);
        const std::string with = " and serial number " + number;
        if (found == kept.end()) {
            throw ValueError(none_found(with));
        }
        // The search goes on behind the first match, which is known not to be the end here, so a
        // second match makes the number ambiguous instead of the first port winning silently.
        if (std::find_if(std::next(found), kept.end(), carries) != kept.end()) {
            throw ValueError(more_than_one_found(with));
        }
        // FT1 and FT1A both name a bridge listed as FT1A: one port is updated once.
        const auto earlier = std::find(devices.begin(), devices.end(), found->device);
        if (earlier != devices.end()) {
            // Each completed round adds exactly one device, so a device's position is also that of
            // the number that chose it. Skipping a number without throwing would make this message
            // name the wrong one.
            throw ValueError(fmt::format("Serial numbers {} and {} name one device, {}",
                                         serial_numbers[earlier - devices.begin()], number,
                                         found->device));
        }
        devices.push_back(found->device);
    }
    return devices;
}

std::optional<std::string> usb_serial_number(const std::vector<PortInfo>& ports,
                                             const std::string& device) {
    // The device name is compared exactly, case included.
    const auto port = std::find_if(ports.begin(), ports.end(),
                                   [&device](const PortInfo& p) { return p.device == device; });
    if (port == ports.end()) {
        return std::nullopt;
    }
    std::string number = serial_number(*port);
    // An empty number becomes nothing, so callers need not tell a missing number from an empty
    // one.
    if (number.empty()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace kelo2
