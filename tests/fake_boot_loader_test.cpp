// The unit tests' boot loader itself: what crossed its line, its flash
// part, and its board.

#include "base/gzip.hpp"
#include "support/fake_boot_loader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kelo2 {

namespace {

using namespace std::chrono_literals;

TEST(FakeBootLoaderLine, CountsTheBytesWrittenToItAndReadFromIt) {
    VirtualTime time;
    FakeBootLoader loader(time);
    const auto port = loader.open();
    EXPECT_EQ(loader.bytes_to_instrument(), 0u);
    EXPECT_EQ(loader.bytes_from_instrument(), 0u);

    port->write("printenv tavrin_ver\r");
    const Bytes first = port->read(10, 1s);  // the rest waits, unread
    EXPECT_EQ(loader.bytes_to_instrument(), 20u);
    EXPECT_EQ(loader.bytes_from_instrument(), first.size());

    port->write("version\r");
    const Bytes rest = port->read(9999, 1s);
    EXPECT_EQ(first + rest,
              "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> version\r\n\r\n"
              "U-Boot 2022.01-kelo2-sim (KELO-II)\r\n=> ");
    EXPECT_EQ(loader.bytes_to_instrument(), 28u);
    EXPECT_EQ(loader.bytes_from_instrument(), first.size() + rest.size());
}

// Made with U-Boot's sandbox's part, it erases 4 KiB sectors.
TEST(FakeBootLoaderFlash, OfAFourKibPartErasesOneSectorAlone) {
    VirtualTime time;
    FakeBootLoader loader(time, kelo2sim::w25q128);
    loader.put_flash(0x400000, Bytes(0x3000, '\0'));
    const auto port = loader.open();
    port->write("sf probe\r");
    port->write("sf erase 401000 +1\r");
    EXPECT_EQ(port->read(9999, 1s),
              "sf probe\r\n"
              "SF: Detected w25q128 with page size 256 Bytes, erase size 4 KiB, total 16 MiB\r\n"
              "=> sf erase 401000 +1\r\nSF: 4096 bytes @ 0x401000 Erased: OK\r\n=> ");
    EXPECT_EQ(loader.flash().at(0x400000),
              Bytes(0x1000, '\0') + Bytes(0x1000, '\xFF') + Bytes(0x1000, '\0'));
}

// On its board, unzip inflates the program's gzip stream at the board's
// rate, reading nothing meanwhile, and a write into U-Boot's own memory is
// noted.
TEST(FakeBootLoaderBoard, UnzipTakesTheBoardsTimeAndAWriteIntoUBootsMemoryIsNoted) {
    VirtualTime time;
    FakeBootLoader loader(time);
    loader.board.unzip_bytes_per_second = 1'000'000;
    loader.flash_bytes_per_s = 0;
    std::string image;
    for (int i = 0; i < 65536; ++i) image += "KELO-II ";  // 512 KiB
    const std::string stream = gzip(image);
    loader.put_flash(0, stream);
    const auto port = loader.open();
    port->write(fmt::format("sf read 200000 0 {:x}\r", stream.size()));
    port->read(9999, 1s);
    EXPECT_TRUE(loader.ram_misuses().empty());

    const double start = time.now;
    port->write("unzip 200000 3EA00000\rprintenv filesize\r");
    const std::string reply =
        "unzip 200000 3EA00000\r\nUncompressed size: 524288 = 0x80000\r\n=> printenv filesize\r\n"
        "filesize=80000\r\n=> ";
    EXPECT_EQ(port->read(reply.size(), 2s), reply);
    EXPECT_NEAR(time.now - start, 0.525, 0.0005);  // 524288 bytes at 1 MB/s, to the millisecond
    EXPECT_EQ(loader.read_ram(0x3EA00000, image.size()), image);
    ASSERT_EQ(loader.ram_misuses().size(), 1u);
    EXPECT_EQ(loader.ram_misuses()[0].command, "unzip");
    EXPECT_EQ(loader.ram_misuses()[0].address, 0x3EA00000u);
    EXPECT_EQ(loader.ram_misuses()[0].length, image.size());
}

}  // namespace

}  // namespace kelo2
