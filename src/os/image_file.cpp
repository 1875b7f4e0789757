/*
 * Turns failures to measure or open a file into OsErrors that carry the system's error code.
 */
#include "os/image_file.hpp"

#include "base/debug.hpp"

#include <cerrno>
#include <system_error>

namespace kelo2 {

std::uint64_t file_size(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw OsError(file_error(error.value(), path));
    }
    return size;
}

std::ifstream open_image(const std::filesystem::path& path) {
    // Cleared so that an older error is not reported for this open; EIO serves when none was set.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw OsError(file_error(errno != 0 ? errno : EIO, path));
    }
    return file;
}

}  // namespace kelo2
