#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <istream>
#include <streambuf>
#include <vector>

namespace kelo2 {

// Size in bytes of the file at path, from the file system; the file is not
// opened. Fails with an OsError naming the path.
std::uint64_t file_size(const std::filesystem::path& path);

// The image file at path, open for reading as raw bytes. Fails with an
// OsError naming the path.
std::ifstream open_image(const std::filesystem::path& path);

// length bytes of the image file at path from offset, as a stream of their
// own that ends after them (or earlier, where the file does). Fails with an
// OsError naming the path when the file cannot be opened.
class ImageSlice : public std::istream {
public:
    ImageSlice(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(std::ifstream file, std::uint64_t length);

    protected:
        int_type underflow() override;

    private:
        std::ifstream _file;
        std::uint64_t _left;
        std::vector<char> _bytes;
    };

    Buffer _buffer;
};

}  // namespace kelo2
