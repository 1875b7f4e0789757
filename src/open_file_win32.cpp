#include "open_file.hpp"

#include <filesystem>

namespace kelo2 {

// The narrow functions take the system's code page, not UTF-8.
std::FILE* open_for_reading(const std::string& path) {
    return _wfopen(std::filesystem::u8path(path).c_str(), L"rb");
}

}  // namespace kelo2
