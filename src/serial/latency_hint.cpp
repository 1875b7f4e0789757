/*
 * Estimates what a shorter latency timer would gain and words it as advice to the user, leaving
 * out the advice when there is nothing to gain.
 */
#include "serial/latency_hint.hpp"

#include <fmt/format.h>

namespace kelo2 {

namespace {

constexpr double block_bits = 1029 * 10;

}  // namespace

double latency_speed_up(unsigned timer_ms, unsigned baud_rate) {
    // At 115200 baud a block takes 10290 * 1000 / 115200 = 89.3 ms, so a 16 ms timer gives 105.3 /
    // 90.3, shown as 1.2.
    const double wire_ms = block_bits * 1000 / baud_rate;
    return (wire_ms + timer_ms) / (wire_ms + 1);
}

std::optional<std::string> latency_hint(const std::string& device, std::optional<unsigned> timer_ms,
                                        unsigned baud_rate) {
    if (!timer_ms || *timer_ms <= 1) {
        return std::nullopt;
    }
    return fmt::format(
        "The driver of {0} holds the instrument's replies for up to {1} ms; a latency timer of "
        "1 ms makes the transfers about {2:.1f} times as fast: Device Manager > Ports (COM & "
        "LPT) > {0} > Properties > Port Settings > Advanced... > Latency Timer (msec)",
        device, *timer_ms, latency_speed_up(*timer_ms, baud_rate));
}

}  // namespace kelo2
