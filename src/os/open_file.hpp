#pragma once

#include <cstdio>
#include <filesystem>

namespace kelo2 {

// The file at path open for reading as raw bytes, or null with errno
// set when it cannot be opened.
std::FILE* open_for_reading(const std::filesystem::path& path);

}  // namespace kelo2
