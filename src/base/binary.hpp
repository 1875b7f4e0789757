#pragma once

#include <cstdint>
#include <string>

namespace kelo2 {

// One firmware image of the release and where it goes on the instrument.
struct Binary {
    std::string prefix;    // short upper-case name; lower-cased, the stem of its variables
    std::uint64_t dram;    // RAM address to which it is transferred
    std::uint64_t flash;   // offset of its region in the SPI flash
    std::string filename;  // the image file's name in the data directory
};

}  // namespace kelo2
