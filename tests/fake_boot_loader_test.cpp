// The unit tests' boot loader itself: what crossed its line, and its flash
// part.

#include "support/fake_boot_loader.hpp"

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

}  // namespace

}  // namespace kelo2
