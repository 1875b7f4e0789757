#pragma once

#include <filesystem>
#include <string>

namespace kelo2 {

// The whole content of the text file at path, decoded as UTF-8, with every
// line end (CR LF, CR or LF) turned into LF. A file that cannot be opened or
// read, or whose bytes are not valid UTF-8, fails with an OsError naming the
// path.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace kelo2
