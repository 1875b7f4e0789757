#include "image_file.hpp"

#include "process.hpp"

#include <fstream>
#include <string>

namespace bench {

std::string random_bytes(std::uint64_t size, std::uint32_t seed) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

void write_image(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
    write_file(path, random_bytes(size, seed));
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw BenchError("cannot write " + path.string());
}

bool holds_image(const std::filesystem::path& received, const std::filesystem::path& sent) {
    std::ifstream got(received, std::ios::binary);
    std::ifstream want(sent, std::ios::binary);
    if (!got || !want)
        return false;
    std::string a(65536, '\0');
    std::string b(65536, '\0');
    for (;;) {
        want.read(b.data(), static_cast<std::streamsize>(b.size()));
        const auto count = static_cast<std::size_t>(want.gcount());
        if (count == 0)
            break;
        got.read(a.data(), static_cast<std::streamsize>(count));
        if (static_cast<std::size_t>(got.gcount()) != count ||
            a.compare(0, count, b, 0, count) != 0)
            return false;
    }
    // A 1,000-byte file padded to 1,024 passes with 24 fill bytes here.
    for (char c; got.get(c);) {
        if (c != '\x1a')
            return false;
    }
    return true;
}

}  // namespace bench
