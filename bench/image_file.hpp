#pragma once

#include <cstdint>
#include <filesystem>

namespace bench {

// Writes a file of the given size with bytes that look random and follow
// from the seed, piece by piece.
void write_image(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed);

// True when the file at received begins with the file at sent and holds
// nothing after it but the fill byte 0x1A.
bool holds_image(const std::filesystem::path& received, const std::filesystem::path& sent);

}  // namespace bench
