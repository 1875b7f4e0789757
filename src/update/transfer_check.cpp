#include "update/transfer_check.hpp"

#include "base/crc32.hpp"

#include <array>
#include <cstddef>

namespace kelo2 {

namespace {

constexpr std::size_t block_size = 1024;
constexpr char fill = 0x1A;
// The receiver drops trailing fill bytes only from a block that ends in at least this many.
constexpr std::size_t trimmed_run = 3;

// Whether the receiver drops image bytes from a block holding count image
// bytes, filled up to a whole block.
bool loses_image_bytes(const std::array<char, block_size>& block, std::size_t count) {
    std::size_t image_tail = 0;  // trailing 0x1A bytes of the image's own
    while (image_tail < count && block[count - 1 - image_tail] == fill) {
        ++image_tail;
    }
    const std::size_t run = image_tail + (block_size - count);
    return image_tail > 0 && run >= trimmed_run;
}

}  // namespace

std::optional<std::uint64_t> first_truncated_block(std::istream& image) {
    return scan_image(image).truncated_block;
}

ImageScan scan_image(std::istream& image) {
    ImageScan scan;
    Crc32 crc;
    std::array<char, block_size> block{};
    for (std::uint64_t number = 1;; ++number) {
        image.read(block.data(), block_size);
        const auto count = static_cast<std::size_t>(image.gcount());
        crc.update({block.data(), count});
        scan.size += count;
        if (count > 0 && !scan.truncated_block && loses_image_bytes(block, count)) {
            scan.truncated_block = number;
        }
        if (count < block_size) {
            scan.crc32 = crc.value();
            return scan;
        }
    }
}

}  // namespace kelo2
