#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kelo2 {

// Appends bytes to the end of the file at path, creating it when missing,
// in one write where the system allows (so that appends of several writers
// do not interleave), and closes it again. Gives the system's error when the
// file cannot be opened, written or closed, and no error otherwise. Empty
// bytes only open and close it: a check that it can take appends.
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelo2
