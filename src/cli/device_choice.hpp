#pragma once

#include "cli/options.hpp"
#include "cli/port_listing.hpp"

#include <string>
#include <vector>

namespace kelo2 {

// The serial devices of the instruments a run is for, as the command line
// chooses them: every -p given, in order; for each --serial-number, in
// order, the one port with the signature whose bridge has that number
// (--all adds nothing then); with --all, every port that carries the
// instrument's signature; otherwise the one port that does. list_ports is
// asked only when no -p was given. Fails with a ValueError when no port
// carries the signature, or, without --all, more than one does; with
// --serial-number, when no port or more than one carries a number given, or
// two numbers name one port.
std::vector<std::string> chosen_devices(const Args& args,
                                        const PortListing::PortLister& list_ports);

}  // namespace kelo2
