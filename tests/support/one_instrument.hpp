#pragma once

#include "update/apps.hpp"
#include "update/fleet_update.hpp"

#include <string>
#include <vector>

namespace kelo2 {

// The run of apps for the one instrument on device, as the program makes it
// when the command line names that device alone.
inline FleetUpdate one_instrument(Output& output, Apps& apps, const std::string& device) {
    return FleetUpdate(output, apps, [device] { return std::vector<std::string>{device}; });
}

}  // namespace kelo2
