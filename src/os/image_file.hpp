#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace kelo2 {

// Size in bytes of the file at path, from the file system; the file is not
// opened. Fails with an OsError naming the path.
std::uint64_t file_size(const std::filesystem::path& path);

// The image file at path, open for reading as raw bytes. Fails with an
// OsError naming the path.
std::ifstream open_image(const std::filesystem::path& path);

}  // namespace kelo2
