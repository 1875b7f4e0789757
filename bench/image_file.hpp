#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

// Bytes that look random and follow from the seed: the same every time.
std::string random_bytes(std::uint64_t size, std::uint32_t seed);

// Writes a file of the given size with random_bytes(size, seed).
void write_image(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed);

// Writes the bytes to a file, replacing what it held.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// True when the file at received begins with the file at sent and holds
// nothing after it but the fill byte 0x1A.
bool holds_image(const std::filesystem::path& received, const std::filesystem::path& sent);

}  // namespace bench
