#pragma once

#include <chrono>
#include <string>

namespace kelo2 {

// A moment as ISO 8601 text in UTC, to the second: "2026-12-17T05:33:03Z".
std::string utc_text(std::chrono::system_clock::time_point moment);

}  // namespace kelo2
