#pragma once

#include <cstdint>
#include <string_view>

namespace kelo2 {

// The CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF), the one the boot loader's crc32 command gives,
// computed piece by piece.
class Crc32 {
public:
    // Adds the next bytes.
    void update(std::string_view bytes);
    // The CRC-32 of all bytes added so far.
    std::uint32_t value() const { return ~_state; }

private:
    std::uint32_t _state = 0xFFFFFFFF;
};

// The CRC-32 of bytes at once.
std::uint32_t crc32(std::string_view bytes);

}  // namespace kelo2
