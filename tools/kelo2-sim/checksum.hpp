#pragma once

#include <cstdint>
#include <string_view>

namespace kelo2sim {

// CRC-16 as XMODEM uses it: polynomial 0x1021, initial value 0, no reflection,
// no final XOR.
std::uint16_t crc16_xmodem(std::string_view data);

// CRC-32 as Ethernet, zip and the boot loader's crc32 command use it:
// reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
// `crc` is the result for the data before, so a long range can be taken
// in pieces: crc32(b, crc32(a)) == crc32(a + b).
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

// The classic XMODEM checksum: the bytes added modulo 256.
std::uint8_t sum8(std::string_view data);

}  // namespace kelo2sim
