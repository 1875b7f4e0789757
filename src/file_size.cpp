/*
 * Gives a file's size in bytes, turning the filesystem's error code into an OsError with its
 * number, text and path.
 */
#include "connection.hpp"

#include "debug.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

std::uint64_t file_size(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw OsError(fmt::format("[Errno {}] {}: '{}'", error.value(), error.message(), path));
    }
    return size;
}
