// The helpers that the tests share on every platform; the pseudo-terminal
// has its own test, which runs on POSIX systems only.

#include "support/expect_throw_msg.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kelo2 {

namespace {

TEST(SampleImage, IsTheSameForASeedDiffersBetweenSeedsAndNeverHoldsTheFillByte) {
    const std::string image = sample_image(100'000, 1);
    EXPECT_EQ(image.size(), 100'000u);
    EXPECT_EQ(image, sample_image(100'000, 1));
    EXPECT_NE(image, sample_image(100'000, 2));
    // The size only sets where the generator stops, so a shorter image is the start of a longer
    // one with the same seed.
    EXPECT_EQ(sample_image(10, 1), image.substr(0, 10));
    // Each byte is the top 8 bits of the generator's state, so among 100,000 bytes about 390 would
    // be 0x1A if sample_image did not turn that value into 0x1B.
    EXPECT_EQ(image.find('\x1A'), std::string::npos);
    EXPECT_EQ(sample_image(0, 7), "");
}

TEST(TempDir, HoldsWhatIsWrittenUntilItEnds) {
    std::filesystem::path kept;
    {
        const TempDir dir;
        // A copy, since the reference that path() returns ends with dir at the closing brace.
        kept = dir.path();
        // The length 3 keeps the NUL and the y after it, which a plain literal would lose; the
        // folder a does not exist yet, so write has to create it.
        const auto file = dir.write("a/b.bin", std::string("x\0y", 3));
        EXPECT_EQ(file, dir / "a/b.bin");
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("x\0y", 3));
    }
    // The stream was declared after dir and so closed before dir's destructor removed the tree,
    // which matters where an open file cannot be deleted.
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// The failure text quotes the call as written, so these names are part of what the tests below
// expect.
void throws_runtime_error() { throw std::runtime_error("the message"); }
void throws_out_of_range() { throw std::out_of_range("the message"); }
void throws_int() { throw 7; }
void throws_nothing() {}

TEST(ExpectThrowMsg, PassesOnTheTypeOrADerivedOneWithExactlyTheMessage) {
    EXPECT_THROW_MSG(throws_runtime_error(), std::runtime_error, "the message");
    // std::out_of_range derives from std::logic_error, so the base type accepts it.
    EXPECT_THROW_MSG(throws_out_of_range(), std::logic_error, "the message");
    EXPECT_THROW_MSG_THAT(throws_runtime_error(), std::runtime_error, testing::StartsWith("the "));
}

TEST(ExpectThrowMsg, SaysWhatWasThrownInstead) {
    // Passes only if the inner check fails exactly once with this text in its report; the expected
    // message is one letter short, so a match on a prefix would be caught.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW_MSG(throws_runtime_error(), std::runtime_error, "the messag"),
        "it throws std::runtime_error with message \"the message\"");
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW_MSG(throws_out_of_range(), std::runtime_error, "the message"),
        "it throws std::out_of_range with message \"the message\"");
    EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(throws_int(), std::runtime_error, "the message"),
                            "it throws something that is not a std::exception");
    EXPECT_NONFATAL_FAILURE(
        EXPECT_THROW_MSG(throws_nothing(), std::runtime_error, "the message"),
        "Expected: throws_nothing() throws std::runtime_error with a message that is equal to "
        "\"the message\"\n  Actual: it throws nothing");
    EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG_THAT(throws_runtime_error(), std::runtime_error,
                                                  testing::HasSubstr("other")),
                            "with a message that has substring \"other\"");
}

TEST(ExpectThrowMsg, TakesFurtherText) {
    EXPECT_NONFATAL_FAILURE(EXPECT_THROW_MSG(throws_nothing(), std::runtime_error, "x")
                                << "in the case named here",
                            "in the case named here");
}

}  // namespace

}  // namespace kelo2
