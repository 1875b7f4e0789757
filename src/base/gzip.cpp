#include "base/gzip.hpp"

#include "base/debug.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <vector>

namespace kelo2 {

namespace {

// The image is deflated in parts of this size at once, one thread each, as
// pigz does: each part's stream starts with the 32 KiB before it as its
// dictionary and ends on a byte boundary without ending the deflate data,
// so that the parts one after another are one stream, all but as small as
// one deflated whole.
constexpr std::size_t part_size = std::size_t{1} << 20;
constexpr std::size_t window_size = std::size_t{1} << 15;

// zlib's window bits for raw deflate data, with the largest window.
constexpr int raw_window_bits = -15;
constexpr int best_memory_level = 9;

// gzip's header: deflate, no name, no time, the best level's flag, no
// particular system.
constexpr unsigned char gzip_header[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 0xff};

// One part as raw deflate data: the last one ends the deflate data.
std::string deflated_part(std::string_view dictionary, std::string_view part, bool last) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, raw_window_bits, best_memory_level,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw RuntimeError("Cannot start compressing: zlib has no memory");
    }
    // zlib takes non-const pointers but does not write through them.
    const auto input = [](std::string_view bytes) {
        return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    };
    if (!dictionary.empty()) {
        deflateSetDictionary(&stream, input(dictionary), static_cast<uInt>(dictionary.size()));
    }
    // Room for the worst case, and for the flush's few bytes.
    std::string out(deflateBound(&stream, static_cast<uLong>(part.size())) + 16, '\0');
    stream.next_in = input(part);
    stream.avail_in = static_cast<uInt>(part.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = ::deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (!done) {
        throw RuntimeError("Cannot compress: zlib stopped before the end");
    }
    return out;
}

void append_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

}  // namespace

std::string gzip(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<uInt>::max() / 2) {
        throw ValueError("Cannot compress more than 2 GB at once");
    }
    const std::size_t parts = std::max<std::size_t>(1, (bytes.size() + part_size - 1) / part_size);
    std::vector<std::future<std::string>> deflated;
    for (std::size_t i = 0; i < parts; ++i) {
        const std::size_t start = i * part_size;
        const std::size_t before = std::min(start, window_size);
        deflated.push_back(std::async(std::launch::async, deflated_part,
                                      bytes.substr(start - before, before),
                                      bytes.substr(start, part_size), i + 1 == parts));
    }
    std::string out(reinterpret_cast<const char*>(gzip_header), sizeof gzip_header);
    for (auto& part : deflated) {
        out += part.get();
    }
    const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uInt>(bytes.size()));
    append_le32(out, static_cast<std::uint32_t>(crc));
    append_le32(out, static_cast<std::uint32_t>(bytes.size()));
    return out;
}

}  // namespace kelo2
