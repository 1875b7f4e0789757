#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelo2 {

// A duration as people read it on a clock: "m:ss", or "h:mm:ss" from an hour
// up ("0:07", "2:53", "1:02:03").
std::string duration_text(std::uint64_t seconds);

// The same of a time, rounded to the second.
std::string duration_text(std::chrono::steady_clock::duration time);

}  // namespace kelo2
