#pragma once

#include <cstdint>
#include <string_view>

namespace kelo2sim {

// CRC-16 as XMODEM uses it: polynomial 0x1021, initial value 0, no reflection,
// no final XOR.
std::uint16_t crc16_xmodem(std::string_view data);

// The classic XMODEM checksum: the bytes added modulo 256.
std::uint8_t sum8(std::string_view data);

}  // namespace kelo2sim
