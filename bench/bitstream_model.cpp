#include "bitstream_model.hpp"

#include "process.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace bench {
namespace {

constexpr std::uint32_t noop = 0x20000000;

// From the dummy words to the type 2 packet that carries the frames to the
// frame data register; that packet's word count follows it.
constexpr std::array<std::uint32_t, 47> header = {
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,  // dummy words
    0xFFFFFFFF, 0xFFFFFFFF,                                                  //
    0x000000BB, 0x11220044,                                                  // bus width
    0xFFFFFFFF, 0xFFFFFFFF,                                                  //
    0xAA995566, noop,                                                        // sync
    0x30022001, 0x00000000,                                                  // TIMER
    0x30020001, 0x00000000,                                                  // WBSTAR
    0x30008001, 0x00000000, noop,                                            // CMD NULL
    0x30008001, 0x00000007, noop,       noop,                                // CMD RCRC
    0x30012001, 0x02003FE5,                                                  // COR0
    0x3001C001, 0x00000000,                                                  // COR1
    0x30018001, 0x03727093,                                                  // IDCODE
    0x30008001, 0x00000009, noop,                                            // CMD SWITCH
    0x3000C001, 0x00000401,                                                  // MASK
    0x3000A001, 0x00000501,                                                  // CTL0
    0x30002001, 0x00000000,                                                  // FAR
    0x30008001, 0x00000001, noop,                                            // CMD WCFG
    0x30004000,                                                              // FDRI, type 1
};
constexpr std::uint32_t type2_write = 0x50000000;  // | the word count

// After the frames: the CRC check, the start-up commands and the desync;
// no-operations then pad the image to its size.
constexpr std::array<std::uint32_t, 17> trailer = {
    0x30000001, 0x5A3C96E1, noop, noop,  // CRC
    0x30008001, 0x0000000A, noop,        // CMD GRESTORE
    0x30008001, 0x00000003, noop,        // CMD DGHIGH
    0x30008001, 0x00000005, noop,        // CMD START
    0x30008001, 0x0000000D, noop,        // CMD DESYNC
    noop,
};

// SplitMix64: a small generator whose numbers follow from its seed alone, on
// every compiler.
class Numbers {
public:
    explicit Numbers(std::uint64_t seed) : _state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (_state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // A number from 0 up to, not including, 1.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t _state;
};

std::uint32_t configuration_word(Numbers& numbers) {
    const double kind = numbers.unit();
    if (kind < BitstreamModel::zero_words)
        return 0;
    if (kind < BitstreamModel::zero_words + BitstreamModel::few_bit_words) {
        const std::uint64_t bits = numbers.next();
        std::uint32_t word = 0;
        for (std::uint64_t n = bits % 3 + 1, at = bits >> 8; n > 0; --n, at >>= 5)
            word |= std::uint32_t{1} << (at % 32);
        return word;
    }
    return static_cast<std::uint32_t>(numbers.next() >> 32);
}

void append(std::string& out, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(word >> shift);
}

}  // namespace

std::string bitstream(const BitstreamModel& model, std::size_t size) {
    constexpr std::size_t frame_words = BitstreamModel::frame_words;
    const std::size_t fixed_words = header.size() + 1 + trailer.size();
    const std::size_t words = size / 4;
    if (words < fixed_words + frame_words)
        throw BenchError(fmt::format("a bitstream model needs more than {} bytes", size));
    const std::size_t frames = (words - fixed_words) / frame_words;

    std::string out;
    out.reserve(size);
    for (const std::uint32_t word : header) append(out, word);
    append(out, type2_write | static_cast<std::uint32_t>(frames * frame_words));
    Numbers numbers(model.seed);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const bool in_use = numbers.unit() < model.frames_in_use;
        for (std::size_t i = 0; i < frame_words; ++i)
            append(out, in_use ? configuration_word(numbers) : 0);
    }
    for (const std::uint32_t word : trailer) append(out, word);
    while (out.size() + 4 <= size) append(out, noop);
    out.resize(size, '\0');
    return out;
}

}  // namespace bench
