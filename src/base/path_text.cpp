/*
 * Copies the path's UTF-8 bytes from char8_t into plain char.
 */
#include "base/path_text.hpp"

namespace kelo2 {

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kelo2
