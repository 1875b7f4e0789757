#include "os/append_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelo2 {

// O_APPEND moves to the end of the file and writes in one step, also when
// other processes append to it meanwhile.
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    std::error_code error;
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = {written < 0 ? errno : ENOSPC, std::generic_category()};
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (close(fd) != 0 && !error) {
        error = {errno, std::generic_category()};
    }
    return error;
}

}  // namespace kelo2
