// The CRC-32 that the boot loader's crc32 command gives, whole and in pieces.

#include "base/crc32.hpp"
#include "support/sample_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

TEST(Crc32, GivesTheKnownValues) {
    struct Row {
        std::string bytes;
        std::uint32_t crc;
    };
    // The strings of zero and 0xff bytes are built by count, because a literal "\0" would end at
    // once and give an empty string. No bytes give 0, yet one zero byte does not.
    const std::vector<Row> rows{
        {"", 0x00000000},
        {"a", 0xe8b7be43},
        {"abc", 0x352441c2},
        {"123456789", 0xcbf43926},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339},
        {std::string(1, '\0'), 0xd202ef8d},
        {std::string(4, '\xff'), 0xffffffff},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(crc32(row.bytes), row.crc);
    }
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
    const std::string data = sample_image(3000, 7);
    // Cuts at 0 and 3000 make one piece empty, which must leave the running value unchanged; the
    // others split the data unevenly or near its ends.
    for (const std::size_t cut : {0u, 1u, 1023u, 1024u, 2999u, 3000u}) {
        SCOPED_TRACE(cut);
        Crc32 crc;
        crc.update(std::string_view(data).substr(0, cut));
        crc.update(std::string_view(data).substr(cut));
        EXPECT_EQ(crc.value(), crc32(data));
    }
    // Nothing added: the CRC-32 of no bytes.
    EXPECT_EQ(Crc32().value(), 0u);
}

}  // namespace

}  // namespace kelo2
