#pragma once

#include <cstdio>
#include <string>

namespace kelo2 {

// The file at path (UTF-8) open for reading as raw bytes, or null with errno
// set when it cannot be opened.
std::FILE* open_for_reading(const std::string& path);

}  // namespace kelo2
