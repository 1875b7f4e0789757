#include "base/gzip.hpp"

#include "base/debug.hpp"

#include <zlib.h>

#include <limits>

namespace kelo2 {

namespace {

// zlib's window bits for a gzip wrapper around the largest window.
constexpr int gzip_window_bits = 15 + 16;
constexpr int best_memory_level = 9;

// A deflate stream that is ended however the compression ends.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&_stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window_bits,
                         best_memory_level, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw RuntimeError("Cannot start compressing: zlib has no memory");
        }
    }
    ~Deflater() { deflateEnd(&_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string deflate(std::string_view bytes) {
        std::string out(deflateBound(&_stream, static_cast<uLong>(bytes.size())), '\0');
        // zlib takes a non-const pointer but does not write through it.
        _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        _stream.avail_in = static_cast<uInt>(bytes.size());
        _stream.next_out = reinterpret_cast<Bytef*>(out.data());
        _stream.avail_out = static_cast<uInt>(out.size());
        if (::deflate(&_stream, Z_FINISH) != Z_STREAM_END) {
            throw RuntimeError("Cannot compress: zlib stopped before the end");
        }
        out.resize(_stream.total_out);
        return out;
    }

private:
    z_stream _stream{};
};

}  // namespace

std::string gzip(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<uInt>::max() / 2) {
        throw ValueError("Cannot compress more than 2 GB at once");
    }
    return Deflater().deflate(bytes);
}

}  // namespace kelo2
