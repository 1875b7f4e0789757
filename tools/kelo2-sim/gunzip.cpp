#include "gunzip.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>

namespace kelo2sim {
namespace {

// The gzip header's method and flags, as U-Boot's gunzip reads them.
constexpr unsigned deflated = 8;
constexpr unsigned head_crc = 0x02, extra_field = 0x04, orig_name = 0x08, comment = 0x10,
                   reserved = 0xE0;
constexpr std::size_t piece = 64 * 1024;

// RAM from a start up to an end, read a piece at a time.
class RamReader {
public:
    RamReader(const Ram& ram, std::uint64_t start, std::uint64_t end)
        : _ram(ram), _at(start), _end(end) {}

    // The byte at start + offset; 0 past the end, as if the memory ran on.
    unsigned byte(std::uint64_t offset) const {
        if (offset >= _end - _at)
            return 0;
        return static_cast<unsigned char>(_ram.read(_at + offset, 1)[0]);
    }
    void skip(std::uint64_t n) { _at += std::min(n, _end - _at); }
    bool at_end() const { return _at == _end; }
    std::uint64_t left() const { return _end - _at; }
    Bytes next() {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, _end - _at));
        Bytes data = _ram.read(_at, n);
        _at += n;
        return data;
    }

private:
    const Ram& _ram;
    std::uint64_t _at;
    std::uint64_t _end;
};

// The offset of the deflate data after the header, as U-Boot's
// gzip_parse_header finds it; empty with its error line printed to error.
std::optional<std::uint64_t> parse_header(const RamReader& in, std::optional<std::string>& error) {
    const unsigned flags = in.byte(3);
    if (in.byte(2) != deflated || (flags & reserved) != 0) {
        error = "Error: Bad gzipped data";
        return std::nullopt;
    }
    std::uint64_t i = 10;
    if (flags & extra_field)
        i = 12 + in.byte(10) + (in.byte(11) << 8);
    for (const unsigned field : {orig_name, comment}) {
        if (!(flags & field))
            continue;
        while (i < in.left() && in.byte(i++) != 0) {
        }
    }
    if (flags & head_crc)
        i += 2;
    if (i >= in.left()) {
        error = "Error: gunzip out of data in header";
        return std::nullopt;
    }
    return i;
}

}  // namespace

Inflated gunzip(const Ram& ram, std::uint64_t source, std::uint64_t limit) {
    Inflated result;
    RamReader in(ram, source, source + ram.room(source));
    const auto start = parse_header(in, result.error);
    if (!start)
        return result;
    in.skip(*start);

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        result.error = "Error: inflateInit2() failed";
        return result;
    }
    Bytes input;
    std::array<unsigned char, piece> output{};
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0 && !in.at_end()) {
            input = in.next();
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(input.size());
        }
        const auto room =
            static_cast<uInt>(std::min<std::uint64_t>(piece, limit - result.data.size()));
        stream.next_out = output.data();
        stream.avail_out = room;
        status = inflate(&stream, Z_NO_FLUSH);
        result.data.append(reinterpret_cast<const char*>(output.data()), room - stream.avail_out);
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK && status != Z_BUF_ERROR)
            break;  // damaged data
        // Stuck, as zlib's Z_BUF_ERROR says: input left but no room for what
        // it holds, or no input left for what the stream still needs.
        if ((status == Z_BUF_ERROR && stream.avail_in > 0) ||
            (stream.avail_in == 0 && in.at_end())) {
            status = Z_BUF_ERROR;
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        result.error = fmt::format("Error: inflate() returned {}", status);
    return result;
}

}  // namespace kelo2sim
