#pragma once

#include "serial/serial_port.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelo2 {

// USB vendor and product id of the instrument's USB-to-serial bridge.
inline constexpr const char* device_signature = "0403:6014";

// Whether the port's device name, description or hardware id contains
// device_signature, ignoring case: the test that picks the instrument's port.
bool carries_signature(const PortInfo& port);

// The USB serial number of the port's bridge, as the hardware id carries it
// after " SER=" (both platforms' listings put it last), or "" when the system
// gave none.
std::string serial_number(const PortInfo& port);

// Whether a bridge listed with serial number `listed` is the one with the
// serial number `given`, ignoring case: the same number, or the given one
// followed by "A", as FTDI's own Windows driver lists a bridge's (first)
// channel, so that one number names the bridge on every system.
bool serial_number_matches(const std::string& listed, const std::string& given);

// The ports whose device name, description or hardware id contains
// device_signature, ignoring case, in the order given.
std::vector<PortInfo> matching_ports(const std::vector<PortInfo>& ports);

// The device name of the one matching port. Fails with a ValueError when
// none or more than one matches.
std::string select_serial_device(const std::vector<PortInfo>& ports);

// The device names of every matching port, in the order given. Fails with
// the same ValueError as select_serial_device when none matches.
std::vector<std::string> select_serial_devices(const std::vector<PortInfo>& ports);

// The device names of the ports that carry device_signature with the bridge
// of each serial number given, one port per number, in the order given.
// Fails with a ValueError naming the number when no such port carries it or
// more than one does, or when two numbers name one port.
std::vector<std::string> select_serial_devices(const std::vector<PortInfo>& ports,
                                               const std::vector<std::string>& serial_numbers);

// The USB serial number of the bridge behind device, as its port's hardware
// id in the listing carries it (" SER=..." at its end, on every system);
// nothing when the listing has no such port or its hardware id no number.
std::optional<std::string> usb_serial_number(const std::vector<PortInfo>& ports,
                                             const std::string& device);

}  // namespace kelo2
