/*
 * Opens with fopen; the caller owns the stream and must close it.
 */
#include "os/open_file.hpp"

namespace kelo2 {

std::FILE* open_for_reading(const std::filesystem::path& path) {
    return std::fopen(path.c_str(), "rb");
}

}  // namespace kelo2
