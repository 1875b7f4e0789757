#pragma once

#include "ram.hpp"
#include "sim_types.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kelo2sim {

// What U-Boot's gunzip made of a gzip member.
struct Inflated {
    Bytes data;                        // what it put out, also when it failed
    std::optional<std::string> error;  // its error line, when it failed
};

// Inflates the gzip member at source in ram as U-Boot's gunzip does: it reads
// the header itself, checking only the method and the reserved flags (not
// the magic), then inflates the raw deflate data that follows with zlib, up
// to the end of its last block, without looking at the trailer's CRC or
// length, and puts out at most limit bytes (more is zlib's Z_BUF_ERROR). It
// reads no further than the end of source's bank.
Inflated gunzip(const Ram& ram, std::uint64_t source, std::uint64_t limit);

}  // namespace kelo2sim
