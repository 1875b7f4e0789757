/*
 * Generates a repeatable test file and checks a received copy against it, both in 64 KiB pieces so
 * that memory use stays the same for large files.
 */
#include "image_file.hpp"

#include "process.hpp"

#include <fstream>
#include <string>

namespace bench {

void write_image(const std::filesystem::path& path, std::uint64_t size, std::uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::string piece(65536, '\0');
    std::uint32_t x = seed;
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t count =
            left < piece.size() ? static_cast<std::size_t>(left) : piece.size();
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same bytes. The
            // top byte is used because the low bits of such a generator repeat after short
            // periods.
            x = x * 1664525u + 1013904223u;
            piece[i] = static_cast<char>(x >> 24);
        }
        out.write(piece.data(), static_cast<std::streamsize>(count));
        left -= count;
    }
    // Stream errors persist, so this one check also covers the opening and the writes above.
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
