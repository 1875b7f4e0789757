#include "os/sha256.hpp"

namespace kelo2 {

std::string Sha256::hex_digest() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest()) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

}  // namespace kelo2
