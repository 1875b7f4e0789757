#pragma once

#include "sim_types.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo2sim {

// One image that loadx received completely.
struct LoadRecord {
    std::uint64_t address;
    Bytes data;                // as the receiver kept it, trailing fill taken off
    unsigned blocks;           // the blocks it accepted
    std::size_t lines_before;  // lines taken before the transfer ended
};

// A write into RAM that the host asked for where it must not write: outside
// DRAM, or into U-Boot's own memory or a reserved region (RamLayout).
struct RamMisuse {
    std::string command;  // "loadx", "unzip", "sf read"
    std::uint64_t address;
    std::uint64_t length;
    std::string where;  // as RamLayout::trespass says it
};

// The power switched on or off at a time.
struct PowerEvent {
    bool on;
    Millis at;
};

// What the instrument did, for whoever looks at it afterwards (the tests).
// The instrument only adds to it.
struct InstrumentRecord {
    std::vector<std::string> lines;  // every non-empty line typed at any stage, in order
    std::vector<Millis> line_times;  // when each one was taken
    std::vector<LoadRecord> loads;
    unsigned saves = 0;             // environments that saveenv wrote
    unsigned resets = 0;            // "reset" commands run
    unsigned cancels = 0;           // transfers that ended cancelled
    std::size_t lost_bytes = 0;     // bytes the full receive FIFO could not take
    std::vector<PowerEvent> power;  // every switch of the power, in order
    std::vector<RamMisuse> ram_misuses;
};

}  // namespace kelo2sim
