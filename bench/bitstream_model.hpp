#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A model of the logic image, an FPGA bitstream of a Zynq-7000's kind: a
// header of synchronisation and command words, one write of configuration
// frames of frame_words 32-bit words each, and a trailer of commands padded
// with no-operations to the size. A frame is in use with the given
// probability; one not in use is all zero; one in use holds configuration
// words of three kinds: zero, a few bits set, or random. The words are
// little-endian, as a bitstream converted for the Zynq's configuration port.
struct BitstreamModel {
    static constexpr std::size_t frame_words = 101;
    // The share of the words of a frame in use that are zero, and that have
    // one to three bits set; the rest are random. With half the frames in
    // use, such a model deflates (gzip -9) to about 0.33 of its size, as a
    // real bitstream measured did.
    static constexpr double zero_words = 0.31;
    static constexpr double few_bit_words = 0.30;

    double frames_in_use = 0.5;  // the share of the frames in use, 0 to 1
    std::uint64_t seed = 1;      // the same seed gives the same bytes
};

// The model's bytes, exactly size of them (at least enough for its header,
// trailer and one frame).
std::string bitstream(const BitstreamModel& model, std::size_t size);

}  // namespace bench
