#pragma once

#include <filesystem>
#include <string>

namespace kelo2 {

// A path as the program shows it, in UTF-8 on every system. On Windows a path
// is wide text; its narrow string() would be in the system's code page, which
// cannot hold every folder name and is not what the output carries.
std::string path_text(const std::filesystem::path& path);

}  // namespace kelo2
