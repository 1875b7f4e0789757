/*
 * Computes the CRC-32 one byte at a time from a table built at compile time; the one-shot function
 * feeds its whole input to the same class as a single piece.
 */
#include "base/crc32.hpp"

#include <array>

namespace kelo2 {

namespace {

// The remainder of every byte value, one table lookup per byte.
constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> table = make_table();

}  // namespace

void Crc32::update(std::string_view bytes) {
    for (const char c : bytes) {
        // The low state byte picks the entry, so cutting the input differently changes nothing.
        _state = table[(_state ^ static_cast<unsigned char>(c)) & 0xFF] ^ (_state >> 8);
    }
}

std::uint32_t crc32(std::string_view bytes) {
    Crc32 crc;
    crc.update(bytes);
    return crc.value();
}

}  // namespace kelo2
