#include "bitstream_model.hpp"
#include "process.hpp"

#include "base/gzip.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace bench {
namespace {

std::uint32_t word_at(const std::string& bytes, std::size_t index) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word =
            word << 8 | static_cast<unsigned char>(bytes[index * 4 + static_cast<std::size_t>(i)]);
    return word;
}

// What the frames of a model hold, found through the frame write's own word
// count: how many there are and how many are all zero.
struct Frames {
    std::size_t count = 0;
    std::size_t zero = 0;
};

Frames frames_of(const std::string& bytes) {
    std::size_t sync = 0;
    while (word_at(bytes, sync) != 0xAA995566) ++sync;
    std::size_t count_word = sync;
    while (word_at(bytes, count_word) >> 29 != 2) ++count_word;  // the type 2 packet
    const std::size_t words = word_at(bytes, count_word) & 0x07FFFFFF;
    EXPECT_EQ(words % BitstreamModel::frame_words, 0U);
    Frames frames{words / BitstreamModel::frame_words};
    for (std::size_t frame = 0; frame < frames.count; ++frame) {
        bool zero = true;
        for (std::size_t i = 0; i < BitstreamModel::frame_words; ++i)
            zero = zero &&
                   word_at(bytes, count_word + 1 + frame * BitstreamModel::frame_words + i) == 0;
        frames.zero += zero ? 1 : 0;
    }
    return frames;
}

TEST(BitstreamModel, LeavesTheFramesNotInUseAllZeroAndFillsTheRest) {
    constexpr std::size_t size = 1'000'001;  // not a whole number of words
    for (const double in_use : {0.0, 0.5, 0.9, 1.0}) {
        const std::string bytes = bitstream({in_use, 3}, size);
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(bytes.substr(0, 4), "\xFF\xFF\xFF\xFF") << "dummy words first";
        const Frames frames = frames_of(bytes);
        // All of the image is frames but the header, the trailer and what
        // is left of the size after the last whole frame.
        EXPECT_GT(frames.count * BitstreamModel::frame_words * 4, size - 700);
        const double share = 1 - static_cast<double>(frames.zero) / frames.count;
        EXPECT_NEAR(share, in_use, 0.02) << in_use;
    }
}

TEST(BitstreamModel, DeflatesToAThirdWithHalfItsFramesInUse) {
    const struct {
        double in_use;
        double low, high;
    } cases[] = {{0.5, 0.30, 0.36}, {0.9, 0.53, 0.62}};
    for (const auto& c : cases) {
        const std::string bytes = bitstream({c.in_use, 5}, 1'000'000);
        const double ratio = static_cast<double>(kelo2::gzip(bytes).size()) / bytes.size();
        EXPECT_GT(ratio, c.low) << c.in_use;
        EXPECT_LT(ratio, c.high) << c.in_use;
    }
}

TEST(BitstreamModel, TheSameModelGivesTheSameBytes) {
    const std::string bytes = bitstream({0.5, 11}, 100'000);
    EXPECT_EQ(bitstream({0.5, 11}, 100'000), bytes);
    EXPECT_NE(bitstream({0.5, 12}, 100'000), bytes);
}

TEST(BitstreamModel, RefusesASizeWithoutRoomForAFrame) {
    EXPECT_THROW_MSG(bitstream({0.5, 1}, 600), BenchError,
                     "a bitstream model needs more than 600 bytes");
    EXPECT_EQ(bitstream({0.5, 1}, 1000).size(), 1000U);
}

}  // namespace
}  // namespace bench
