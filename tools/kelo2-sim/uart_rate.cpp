#include "uart_rate.hpp"

#include <algorithm>
#include <cmath>

namespace kelo2sim {
namespace {

constexpr std::uint64_t max_cd = 65535;
constexpr std::uint64_t min_bdiv = 4, max_bdiv = 255;

}  // namespace

unsigned uart_rate(std::uint64_t clock, std::uint64_t baud) {
    // The rate falls as the divisor CD * (BDIV + 1) grows, so for each BDIV
    // the closest rate comes from one of the two CDs around the ideal one.
    const double wanted = static_cast<double>(std::max<std::uint64_t>(baud, 1));
    const double ideal = static_cast<double>(clock) / wanted;
    double best_rate = 0;
    double best_distance = INFINITY;
    for (std::uint64_t bdiv = min_bdiv; bdiv <= max_bdiv; ++bdiv) {
        const auto below = static_cast<std::uint64_t>(ideal / static_cast<double>(bdiv + 1));
        for (const std::uint64_t cd : {below, below + 1}) {
            const std::uint64_t divisor = std::clamp<std::uint64_t>(cd, 1, max_cd) * (bdiv + 1);
            const double rate = static_cast<double>(clock) / static_cast<double>(divisor);
            if (std::abs(rate - wanted) < best_distance) {
                best_distance = std::abs(rate - wanted);
                best_rate = rate;
            }
        }
    }
    return static_cast<unsigned>(std::llround(best_rate));
}

double percent_off(std::uint64_t rate, std::uint64_t reference) {
    const double difference = std::abs(static_cast<double>(rate) - static_cast<double>(reference));
    return difference * 100 / static_cast<double>(reference);
}

}  // namespace kelo2sim
