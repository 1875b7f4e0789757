// The simulated boot loader's crc32 command and the CRC-32 behind it.

#include "sim/sim_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

// Checks the CRC-32 function on its own and then through the console command that prints it. The
// first two tests call crc32() directly, with known values and with input cut in two; the others
// drive a Bench, which is taken to the console before it gets a command. Bytes reach the simulated
// RAM through load(), and for a long range the function itself supplies the expected value.
TEST(SimCrc32, MatchesThePublishedCheckValues) {
    struct Case {
        std::string data;
        std::uint32_t crc;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"a", 0xe8b7be43},
        {"123456789", 0xcbf43926},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339},
        {std::string(1024, '\0'), 0xefb5af2e},
    };
    for (const Case& c : cases) EXPECT_EQ(crc32(c.data), c.crc) << c.data;
}

TEST(SimCrc32, TakenInPiecesItEqualsTheWhole) {
    const std::string data = sample_image(5000, 3);
    // The CRC of the first part goes in as the second argument and is carried on over the rest.
    // Splits 0 and 5000 leave one part empty, which must not change the value.
    for (const std::size_t split : {0, 1, 1024, 4999, 5000})
        EXPECT_EQ(crc32(data.substr(split), crc32(data.substr(0, split))), crc32(data)) << split;
}

TEST(SimCrc32, CommandPrintsTheRangeAndTheCrc) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"crc32 1000 9", "crc32 for 00001000 ... 00001008 ==> cbf43926\r\n"},
        {"crc32 0x1000 0x10", "crc32 for 00001000 ... 0000100f ==> 0e8c1a27\r\n"},
        {"crc32 $a $l", "crc32 for 00001000 ... 00001008 ==> cbf43926\r\n"},
        {"crc32 20000 400", "crc32 for 00020000 ... 000203ff ==> efb5af2e\r\n"},  // never written
        {"crc32 1000 0", "crc32 for 00001000 ... 00000fff ==> 00000000\r\n"},
        {"crc32 0 0", "crc32 for 00000000 ... ffffffff ==> 00000000\r\n"},
        {"crc32 40000000 0", "crc32 for 40000000 ... 3fffffff ==> 00000000\r\n"},
        {"crc32 3FFFFFFF 2", "## Error: memory 0x3fffffff + 0x2 lies outside DRAM (1024 MiB)\r\n"},
        {"crc32 40000001 0", "## Error: memory 0x40000001 + 0x0 lies outside DRAM (1024 MiB)\r\n"},
        {"crc32 1000 FFFFFFFFFFFFFFFF",
         "## Error: memory 0x00001000 + 0xffffffffffffffff lies outside DRAM (1024 MiB)\r\n"},
        {"crc32", "Usage:\r\ncrc32 address count\r\n    - compute CRC32 checksum\r\n"},
        {"crc32 1000", "Usage:\r\ncrc32 address count\r\n    - compute CRC32 checksum\r\n"},
        {"crc32 zz 9", "Usage:\r\ncrc32 address count\r\n    - compute CRC32 checksum\r\n"},
        {"crc32 1000 9 2000", "Usage:\r\ncrc32 address count\r\n    - compute CRC32 checksum\r\n"},
    };
    Bench b;
    b.to_console();
    b.load(0x1000, "123456789");
    b.command("setenv a 1000");
    b.command("setenv l 9");
    for (const Case& c : cases) EXPECT_EQ(b.run(c.line), c.line + "\r\n" + c.reply + "=> ");
}

TEST(SimCrc32, ALongRangeCoversWrittenAndUntouchedRam) {
    Bench b;
    b.to_console();
    const std::string tail = sample_image(1024, 2);
    b.load(0x2FFC00, tail);  // the last KiB of 3 MiB, the rest never written
    const std::uint32_t expected = crc32(std::string(0x2FFC00, '\0') + tail);
    EXPECT_EQ(b.run("crc32 0 300000"),
              fmt::format("crc32 0 300000\r\ncrc32 for 00000000 ... 002fffff ==> {:08x}\r\n=> ",
                          expected));
}

// RAM is one address space: a transfer into the middle of what sf read put
// there replaces just its own bytes, and crc32 over the whole sees both.
TEST(SimCrc32, SeesATransferThatLandedInsideAnEarlierRead) {
    Bench b;
    b.to_console();
    const std::string old_data = sample_image(0x3000, 6);
    const std::string piece = sample_image(0x400, 7);
    b.flash.write(0x400000, old_data);
    b.run("sf probe");
    b.run("sf read 10000000 400000 3000");
    b.load(0x10001000, piece);
    std::string expected = old_data;
    expected.replace(0x1000, piece.size(), piece);
    EXPECT_EQ(
        b.run("crc32 10000000 3000"),
        fmt::format("crc32 10000000 3000\r\ncrc32 for 10000000 ... 10002fff ==> {:08x}\r\n=> ",
                    crc32(expected)));
}

TEST(SimCrc32, TheConsoleWindowShowsTheEchoTheLineAndTheRepeatOnLf) {
    Bench b;
    b.to_console();
    b.load(0x1000, "123456789");
    b.type("crc32 1000 9\r\n");
    b.wait(std::chrono::milliseconds(2));  // each sum takes its millisecond
    EXPECT_EQ(b.output(),
              "crc32 1000 9\r\ncrc32 for 00001000 ... 00001008 ==> cbf43926\r\n=> "
              "\r\ncrc32 for 00001000 ... 00001008 ==> cbf43926\r\n=> ");
}

TEST(SimCrc32, HelpListsIt) {
    Bench b;
    b.to_console();
    EXPECT_NE(b.command("help").find("\r\ncrc32     - checksum calculation\r\n"),
              std::string::npos);
}

}  // namespace

}  // namespace kelo2sim
