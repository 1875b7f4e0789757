#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelo2 {

// Deterministic image bytes: the same for the same size and seed, different
// for different seeds. They never hold 0x1A, the fill byte that the boot
// loader drops from the end of a block, so that every image arrives intact.
inline std::string sample_image(std::size_t size, std::uint32_t seed) {
    std::string data(size, '\0');
    std::uint32_t x = seed * 2654435761U + 1U;
    for (char& byte : data) {
        x = x * 69069U + 1U;
        const std::uint32_t value = x >> 24;
        byte = static_cast<char>(value == 0x1A ? 0x1B : value);
    }
    return data;
}

// An image that deflates to about half its size, as firmware does: frames
// of 404 bytes, every other one all zero, the rest sample_image's bytes.
inline std::string compressible_image(std::size_t size, std::uint32_t seed) {
    constexpr std::size_t frame = 404;
    std::string data = sample_image(size, seed);
    for (std::size_t at = frame; at < size; at += 2 * frame) {
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(at), std::min(frame, size - at),
                    '\0');
    }
    return data;
}

}  // namespace kelo2
