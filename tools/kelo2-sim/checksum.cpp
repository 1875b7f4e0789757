/*
 * Computes three check values over byte strings: two CRCs that take one table lookup per byte, and
 * a plain sum. Both tables are built at compile time, so no call depends on an earlier setup.
 */
#include "checksum.hpp"

#include <array>

namespace kelo2sim {
namespace {

// The CRC-32 of each byte value, so that a byte takes one lookup.
constexpr std::array<std::uint32_t, 256> crc32_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}();

// The CRC-16 (XMODEM: polynomial 0x1021, MSB first) of each byte value.
constexpr std::array<std::uint16_t, 256> crc16_table = [] {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
        table[i] = crc;
    }
    return table;
}();

}  // namespace

std::uint16_t crc16_xmodem(std::string_view data) {
    std::uint16_t crc = 0;
    // The CRC's top byte XORed with the data byte picks the entry. The cast to uint8_t keeps a
    // negative char from spreading its sign bits into the index.
    for (const char c : data)
        crc = static_cast<std::uint16_t>(
            (crc << 8) ^ crc16_table[((crc >> 8) ^ static_cast<std::uint8_t>(c)) & 0xFF]);
    return crc;
}

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    // Undoes the final inversion of the piece before, so the register goes on where that piece
    // stopped; a crc of 0 becomes the initial 0xFFFFFFFF.
    crc = ~crc;
    for (const char c : data)
        crc = crc32_table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint8_t sum8(std::string_view data) {
    std::uint8_t sum = 0;
    for (const char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return sum;
}

}  // namespace kelo2sim
