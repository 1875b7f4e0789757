// The simulated boot loader's unzip: a real inflate from RAM into RAM with
// U-Boot's answers, its time, and its faults.

#include "sim/sim_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// Streams that U-Boot 2023.01's sandbox was given, with its answers: 24
// bytes gzipped by zlib at its best level (a gzip header of 10 bytes, the
// deflate data, and the trailer's CRC-32 and length);
const std::string hello = "Hello, U-Boot's unzip!\r\n";
const std::string hello_gz = from_hex(
    "1f8b0800000000000203f348cdc9c9d75108d575cacf2f512f5628cdabca2c50e4e502000aaee7d018000000");
// 16384 bytes (0 to 255, 64 times) deflated at level 1 and cut after half
// their deflate data, which followed by zeros in RAM ends early: U-Boot
// answers "Uncompressed size: 221 = 0xDD".
const std::string cut_gz = from_hex(
    "1f8b08000000000002036360646266616563e7e0e4e2e6e1e5e3171014121611151397909492969195935750545256"
    "515553d7d0d4d2d6d1d5d33730343236313533b7b0b4b2b6b1b5b37770747276717573f7f0f4f2f6f1f5f30f080c0a"
    "0e090d0b8f888c8a8e898d8b4f484c4a4e494d4bcfc8cccacec9cdcb2f282c2a2e292d2bafa8acaaaea9adab6f686c"
    "6a6e696d6befe8eceaeee9edeb9f3071d2e42953a74d9f3173d6ec3973e7cd5fb070d1e2254b972d5fb172d5ea356b"
    "d7addfb071d3e62d5bb76ddfb173d7ee3d7bf7ed3f70f0d0e123478f1d3f71f2d4e93367cf9dbf70f1d2e52b57af5d"
    "bf71f3d6ed3b");

// The stream with one byte changed.
std::string changed(std::string stream, std::size_t at, unsigned char to) {
    stream[at] = static_cast<char>(to);
    return stream;
}

// The hello stream's deflate data behind another header.
std::string with_header(const std::string& header) { return header + hello_gz.substr(10); }

const std::string usage =
    "unzip - unzip a memory region\r\n\r\nUsage:\r\nunzip srcaddr dstaddr [dstsize]\r\n";

// --- its answers -----------------------------------------------------------

TEST(SimUnzip, AnswersAsUBootDoesAndLeavesWhatItInflatedInRam) {
    struct Case {
        std::string name;
        std::string stream;  // at 0x200000
        std::string line;
        std::string reply;
        std::string in_ram;  // at 0x300000 afterwards
    };
    const std::string fields = "\x1f\x8b\x08\x1e" + std::string(6, '\0') + "\x03" +
                               std::string(1, '\0') + "abcname.bin" + std::string(1, '\0') +
                               "a comment" + std::string(1, '\0') + "\x12\x34";
    const std::string bytes = [] {
        std::string b;
        for (int i = 0; i < 64 * 256; ++i) b += static_cast<char>(i & 0xFF);
        return b;
    }();
    const std::vector<Case> cases = {
        {"exact size", hello_gz, "unzip 200000 300000 18", "Uncompressed size: 24 = 0x18\r\n",
         hello},
        {"no size", hello_gz, "unzip 0x200000 300000", "Uncompressed size: 24 = 0x18\r\n", hello},
        {"too small", hello_gz, "unzip 200000 300000 10", "Error: inflate() returned -5\r\n",
         hello.substr(0, 16) + std::string(8, '\0')},
        {"no room", hello_gz, "unzip 200000 300000 0", "Error: inflate() returned -5\r\n",
         std::string(24, '\0')},
        {"no gzip", "not gzip data at all", "unzip 200000 300000 1000",
         "Error: Bad gzipped data\r\n", std::string(24, '\0')},
        {"nothing written", "", "unzip 200000 300000", "Error: Bad gzipped data\r\n",
         std::string(24, '\0')},
        {"no DRAM there", hello_gz, "unzip 50000000 300000", "Error: Bad gzipped data\r\n",
         std::string(24, '\0')},
        {"reserved flag", changed(hello_gz, 3, 0x20), "unzip 200000 300000",
         "Error: Bad gzipped data\r\n", std::string(24, '\0')},
        {"no magic", changed(changed(hello_gz, 0, 0), 1, 0), "unzip 200000 300000",
         "Uncompressed size: 24 = 0x18\r\n", hello},
        {"every header field", with_header(fields), "unzip 200000 300000",
         "Uncompressed size: 24 = 0x18\r\n", hello},
        {"damaged trailer", changed(hello_gz, 36, 0), "unzip 200000 300000",
         "Uncompressed size: 24 = 0x18\r\n", hello},
        {"bad block type", changed(hello_gz, 10, 0xf7), "unzip 200000 300000",
         "Error: inflate() returned -3\r\n", std::string(24, '\0')},
        {"cut short", cut_gz, "unzip 200000 300000", "Uncompressed size: 221 = 0xDD\r\n",
         bytes.substr(0, 221) + std::string(3, '\0')},
        {"no addresses", hello_gz, "unzip", usage, std::string(24, '\0')},
        {"no destination", hello_gz, "unzip 200000", usage, std::string(24, '\0')},
        {"four arguments", hello_gz, "unzip 200000 300000 18 5", usage, std::string(24, '\0')},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        if (!c.stream.empty())
            b.put_ram(0x200000, c.stream);
        EXPECT_EQ(b.run(c.line), c.line + "\r\n" + c.reply + "=> ") << c.name;
        EXPECT_EQ(b.instrument.ram().read(0x300000, c.in_ram.size()), c.in_ram) << c.name;
    }
}

TEST(SimUnzip, SetsFilesizeOnSuccessAloneAndRepeatsOnAnEmptyLine) {
    Bench b;
    b.to_console();
    const std::string image = sample_image(300'000, 4);  // more than one piece of input
    const std::string stream = gzipped(image);
    b.put_ram(0x200000, stream);
    b.type("unzip 200000 10000000\r\n");
    b.wait(1s);
    EXPECT_EQ(b.output(),
              "unzip 200000 10000000\r\nUncompressed size: 300000 = 0x493E0\r\n=> "
              "\r\nUncompressed size: 300000 = 0x493E0\r\n=> ");
    EXPECT_EQ(b.instrument.ram().read(0x10000000, image.size()), image);
    EXPECT_EQ(b.run("printenv filesize"), "printenv filesize\r\nfilesize=493e0\r\n=> ");
    b.run("unzip 200000 10000000 10");
    EXPECT_EQ(b.run("printenv filesize"), "printenv filesize\r\nfilesize=493e0\r\n=> ");
}

// --- its time ----------------------------------------------------------------

// The processor's work takes its time, and meanwhile the console reads
// nothing: what is typed waits in the receive FIFO and comes after it.
TEST(SimUnzip, ItAndCrc32TakeTheirTimeWhileTheConsoleReadsNothing) {
    struct Case {
        std::string line;
        std::uint64_t unzip_rate, crc32_rate;
        Millis time;
    };
    const std::vector<Case> cases = {
        {"unzip 200000 10000000", Board::default_unzip_bytes_per_second, 0,
         53ms},  // 1 MiB at 20 MB/s: 52.4 ms
        {"unzip 200000 10000000", 1'000'000, 0, 1049ms},
        {"unzip 200000 10000000", 0, 0, 0ms},
        {"crc32 10000000 100000", 0, Board::default_crc32_bytes_per_second, 11ms},  // 10.5 ms
        {"crc32 10000000 100000", 0, 0, 0ms},
    };
    for (const Case& c : cases) {
        Board board;
        board.unzip_bytes_per_second = c.unzip_rate;
        board.crc32_bytes_per_second = c.crc32_rate;
        Bench b(board);
        b.to_console();
        b.put_ram(0x200000, gzipped(sample_image(1 << 20, 5)));
        b.type(c.line + "\rprintenv tavrin_ver\r");
        Bytes got = b.output();
        if (c.time > 0ms) {
            EXPECT_EQ(got, c.line + "\r\n") << c.line << " at " << c.unzip_rate;
            b.wait(c.time - 1ms);
            EXPECT_EQ(b.output(), "") << c.line << " at " << c.unzip_rate;
            b.wait(1ms);
            got += b.output();
        }
        const std::string answer = c.line.starts_with("unzip")
                                       ? "Uncompressed size: 1048576 = 0x100000\r\n"
                                       : "crc32 for 10000000 ... 100fffff ==> ";
        EXPECT_EQ(got.substr(0, c.line.size() + 2 + answer.size()), c.line + "\r\n" + answer)
            << c.line << " at " << c.unzip_rate;
        EXPECT_TRUE(got.ends_with("=> printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ")) << got;
    }
}

// --- its faults --------------------------------------------------------------

TEST(SimUnzipFaults, EachHitsTheNthUnzipThatInflatesWhole) {
    struct Case {
        std::string name;
        void (*set)(BootLoaderFaults& faults);
        std::string second_reply;  // of the second whole unzip
        std::string in_ram;        // what it left at 0x300000
        std::string filesize;      // afterwards
    };
    std::string flipped = hello;
    flipped[12] = static_cast<char>(flipped[12] ^ 1);
    const std::vector<Case> cases = {
        {"none", [](BootLoaderFaults&) {}, "Uncompressed size: 24 = 0x18\r\n", hello, "18"},
        {"error", [](BootLoaderFaults& f) { f.unzip_error_at = 2; },
         "Error: inflate() returned -3\r\n", std::string(24, '\0'), "4"},
        {"short", [](BootLoaderFaults& f) { f.unzip_short_at = 2; },
         "Uncompressed size: 23 = 0x17\r\n", hello.substr(0, 23) + '\0', "17"},
        {"corrupt", [](BootLoaderFaults& f) { f.corrupt_ram_after_unzip = 2; },
         "Uncompressed size: 24 = 0x18\r\n", flipped, "18"},
    };
    for (const Case& c : cases) {
        InstrumentFaults faults;
        c.set(faults.boot_loader);
        Bench b(faults);
        b.to_console();
        b.put_ram(0x200000, hello_gz);
        b.put_ram(0x210000, gzipped("four"));
        b.run("unzip 200000 320000 10");  // fails: counts for none
        EXPECT_EQ(b.run("unzip 210000 310000"),
                  "unzip 210000 310000\r\nUncompressed size: 4 = 0x4\r\n=> ")
            << c.name;
        EXPECT_EQ(b.run("unzip 200000 300000 18"),
                  "unzip 200000 300000 18\r\n" + c.second_reply + "=> ")
            << c.name;
        EXPECT_EQ(b.instrument.ram().read(0x300000, 24), c.in_ram) << c.name;
        EXPECT_EQ(b.run("printenv filesize"),
                  "printenv filesize\r\nfilesize=" + c.filesize + "\r\n=> ")
            << c.name;
        EXPECT_EQ(b.run("unzip 200000 300000 18"),
                  "unzip 200000 300000 18\r\nUncompressed size: 24 = 0x18\r\n=> ")
            << c.name << ": the third is whole";
    }
}

TEST(SimUnzipFaults, WithoutUnzipItAndItsHelpAreUnknown) {
    InstrumentFaults faults;
    faults.boot_loader.no_unzip = true;
    Bench b(faults);
    b.to_console();
    b.put_ram(0x200000, hello_gz);
    EXPECT_EQ(b.run("unzip 200000 300000"),
              "unzip 200000 300000\r\nUnknown command 'unzip' - try 'help'\r\n=> ");
    EXPECT_EQ(b.run("unz 200000 300000"),
              "unz 200000 300000\r\nUnknown command 'unz' - try 'help'\r\n=> ");
    EXPECT_EQ(b.run("help unzip"),
              "help unzip\r\nUnknown command 'unzip' - try 'help' without arguments for list of "
              "all known commands\r\n\r\n=> ");
    EXPECT_EQ(b.run("help").find("unzip"), std::string::npos);
    EXPECT_EQ(b.instrument.ram().read(0x300000, 24), std::string(24, '\0'));
}

}  // namespace

}  // namespace kelo2sim
