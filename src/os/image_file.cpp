#include "os/image_file.hpp"

#include "base/debug.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>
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

namespace {

constexpr std::size_t slice_buffer_bytes = 64 * 1024;

std::ifstream open_at(const std::filesystem::path& path, std::uint64_t offset) {
    std::ifstream file = open_image(path);
    file.seekg(static_cast<std::streamoff>(offset));
    return file;
}

}  // namespace

ImageSlice::ImageSlice(const std::filesystem::path& path, std::uint64_t offset,
                       std::uint64_t length)
    : std::istream(nullptr), _buffer(open_at(path, offset), length) {
    rdbuf(&_buffer);
}

ImageSlice::Buffer::Buffer(std::ifstream file, std::uint64_t length)
    : _file(std::move(file)), _left(length), _bytes(slice_buffer_bytes) {}

ImageSlice::Buffer::int_type ImageSlice::Buffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (_left == 0) {
        return traits_type::eof();
    }
    const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(_left, _bytes.size()));
    _file.read(_bytes.data(), wanted);
    const std::streamsize got = _file.gcount();
    if (got <= 0) {
        return traits_type::eof();
    }
    _left -= static_cast<std::uint64_t>(got);
    setg(_bytes.data(), _bytes.data(), _bytes.data() + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace kelo2
