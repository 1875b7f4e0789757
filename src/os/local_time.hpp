#pragma once

#include <ctime>

namespace kelo2 {

// The local calendar time of a moment, under the system's time zone.
std::tm local_time(std::time_t moment);

}  // namespace kelo2
