#include "dialogue/reply_patterns.hpp"

#include <fmt/format.h>

namespace kelo2::reply_pattern {

std::string ram_crc32(std::uint32_t first, std::uint32_t last) {
    return fmt::format("^.*crc32 for {:08x} [.][.][.] {:08x} ==> ([0-9a-f]{{8}})", first, last);
}

}  // namespace kelo2::reply_pattern
