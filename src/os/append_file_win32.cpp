#include "os/append_file.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kelo2 {

// The wide function takes every name; the narrow ones take the system's code
// page only. _O_APPEND moves to the end of the file before each write.
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    std::error_code error;
    while (!bytes.empty()) {
        const auto chunk = static_cast<unsigned>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<int>::max()));
        const int written = _write(fd, bytes.data(), chunk);
        if (written <= 0) {
            error = {written < 0 ? errno : ENOSPC, std::generic_category()};
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (_close(fd) != 0 && !error) {
        error = {errno, std::generic_category()};
    }
    return error;
}

}  // namespace kelo2
