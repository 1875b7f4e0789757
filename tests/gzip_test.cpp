#include "base/gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace kelo2 {
namespace {

// Inflates a gzip stream with zlib, checking its CRC and length.
std::string gunzip(const std::string& stream, std::size_t size) {
    std::string out(size + 1, '\0');
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0U) << "one member, nothing after it";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST(Gzip, GivesOneGzipMemberThatInflatesToTheBytes) {
    std::mt19937 random(7);
    std::string noise(300'000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    // Several parts, the last one short; parts that repeat what came before.
    std::string parts = noise + noise + noise + noise + noise.substr(0, 12345);
    const std::string cases[] = {"", "a", std::string(1'000'000, '\0'), noise, parts};
    for (const std::string& bytes : cases) {
        const std::string stream = gzip(bytes);
        ASSERT_GE(stream.size(), 18U);
        EXPECT_EQ(stream.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << "gzip, deflate";
        EXPECT_EQ(gunzip(stream, bytes.size()), bytes);
    }
    EXPECT_LT(gzip(std::string(1'000'000, '\0')).size(), 2'000U);
    EXPECT_LT(gzip(noise).size(), noise.size() + 200) << "stored blocks cost little";
    // Each part starts with the 32 KiB before it: what repeats across a
    // part's border is found.
    const std::string repeated =
        std::string(1'048'576 - 20'000, '\0') + noise.substr(0, 20'000) + noise.substr(0, 20'000);
    EXPECT_LT(gzip(repeated).size(), 25'000U) << "without it: over 40,000";
}

}  // namespace
}  // namespace kelo2
