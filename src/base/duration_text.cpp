/*
 * Formats whole seconds as clock text; the steady_clock overload only rounds and hands over.
 */
#include "base/duration_text.hpp"

#include <fmt/format.h>

namespace kelo2 {

std::string duration_text(std::uint64_t seconds) {
    if (seconds >= 3600) {
        return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// Ties round to the even second, so 2.5 s gives "0:02".
std::string duration_text(std::chrono::steady_clock::duration time) {
    return duration_text(
        static_cast<std::uint64_t>(std::chrono::round<std::chrono::seconds>(time).count()));
}

}  // namespace kelo2
