#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace kelo2sim {

// Bytes on the simulated serial line; std::string holds any byte value.
using Bytes = std::string;

// The simulator's time: milliseconds since it started. The instrument only
// ever sees this time as its callers give it, so tests run on a virtual clock.
using Millis = std::chrono::milliseconds;

// A failure of the simulator itself (a bad option, a file it cannot use),
// never of its console: bad console input gets a console answer.
class SimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kelo2sim
