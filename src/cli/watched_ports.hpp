#pragma once

#include "cli/options.hpp"
#include "cli/port_listing.hpp"
#include "serial/serial_port.hpp"

#include <string>
#include <vector>

namespace kelo2 {

// The instruments that --watch finds present now. With -p, each port named
// that the listing names (as it lists it) or, unless it is a COM port's
// name, whose device file exists (a pseudo-terminal, a link such as
// /dev/serial/by-id/...), in the order named; otherwise every listed port
// that carries the instrument's signature, with --serial-number only those
// whose bridge has a number given. Fails when the listing fails.
std::vector<PortInfo> watched_ports(const Args& args, const PortListing::PortLister& list_ports);

// What --watch looks for, as its first line names it: the ports named with
// -p ("COM3, COM4"), or the instrument's signature, with the serial numbers
// given ("0403:6014 with serial number A, B or C").
std::string watched_text(const Args& args);

}  // namespace kelo2
