#pragma once

#include <optional>
#include <string>

namespace kelo2 {

// The transfer's gain from a latency timer of 1 ms instead of timer_ms, at
// baud_rate: every 1029-byte block of XMODEM-1K costs its time on the wire
// (10 bits a byte) and then the wait for its ACK, which the timer stretches
// to up to timer_ms; so (wire + timer_ms) / (wire + 1 ms).
double latency_speed_up(unsigned timer_ms, unsigned baud_rate);

// A line that tells the user that the driver of device holds the
// instrument's replies for up to timer_ms, how to lower that to 1 ms in
// Windows's Device Manager and how much faster the transfers then are.
// Nothing when timer_ms is absent or at most 1 ms.
std::optional<std::string> latency_hint(const std::string& device, std::optional<unsigned> timer_ms,
                                        unsigned baud_rate);

}  // namespace kelo2
