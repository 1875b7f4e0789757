#include "os/open_file.hpp"

namespace kelo2 {

// The wide function takes every name; the narrow ones take the system's code
// page only.
std::FILE* open_for_reading(const std::filesystem::path& path) {
    return _wfopen(path.c_str(), L"rb");
}

}  // namespace kelo2
