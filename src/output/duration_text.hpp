#pragma once

#include <cstdint>
#include <string>

namespace kelo2 {

// A duration as the user reads it: "m:ss", or "h:mm:ss" from an hour up.
std::string duration_text(std::uint64_t seconds);

}  // namespace kelo2
