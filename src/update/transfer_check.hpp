#pragma once

#include <cstdint>
#include <istream>
#include <optional>

namespace kelo2 {

// The boot loader's XMODEM receiver takes the 0x1A bytes at the end of any
// block that ends in three or more of them for fill, and drops them. Image
// bytes dropped that way leave a gap or a shift in the instrument's RAM, which
// the flash write then copies as it is, while the transfer reports success.
//
// The number (from 1) of the first 1024-byte block of the image whose own
// bytes would be dropped, or nothing when every block arrives intact.
std::optional<std::uint64_t> first_truncated_block(std::istream& image);

// What one read of an image through to its end tells.
struct ImageScan {
    std::optional<std::uint64_t> truncated_block;  // as first_truncated_block gives it
    std::uint32_t crc32 = 0;                       // of the whole image
    std::uint64_t size = 0;                        // bytes read
};

// Reads the image once, a block at a time, for its first truncated block
// and its CRC-32 together.
ImageScan scan_image(std::istream& image);

}  // namespace kelo2
