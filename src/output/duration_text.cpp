/*
 * Splits whole seconds into clock fields: 3599 gives "59:59", 3600 gives "1:00:00" and 65 gives
 * "1:05".
 */
#include "output/duration_text.hpp"

#include <fmt/format.h>

namespace kelo2 {

std::string duration_text(std::uint64_t seconds) {
    if (seconds >= 3600) {
        return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    }
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

}  // namespace kelo2
