// The simulated SPI flash: its file and the sf commands.

#include "sim/sim_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// Checks the simulated SPI flash at two levels: the Flash class, with a file behind it or in
// memory only, and the sf commands that move data between flash and simulated RAM. The command
// tests go to the console and, except for the one that shows the refusal, run sf probe before any
// other sf command. Writing can only turn ones into zeros, so a region has to be erased before a
// write can store arbitrary data there. Since a fault may falsify the report or the stored data,
// the tests look at both.
const std::string sf_usage_text =
    "sf - SPI flash sub-system\r\n"
    "\r\n"
    "Usage:\r\n"
    "sf probe [[bus:]cs] [hz] [mode] - init the flash device\r\n"
    "sf read addr offset len         - read `len' bytes at flash `offset' to memory at `addr'\r\n"
    "sf write addr offset len        - write `len' bytes from memory at `addr' to flash "
    "`offset'\r\n"
    "sf erase offset [+]len          - erase `len' bytes from `offset';\r\n"
    "                                  `+len' rounds `len' up to the erase size\r\n";

TEST(SimFlash, FileStartsErasedAndAWrongSizeIsRefused) {
    TempDir dir;
    Flash flash(dir / "f.bin");
    // The constructor creates the missing file at its full size, all 0xFF, which is the erased
    // state.
    EXPECT_EQ(read_file(dir / "f.bin"), std::string(Flash::size, '\xFF'));
    dir.write("short.bin", "abc");
    EXPECT_THROW(Flash(dir / "short.bin"), SimError);
}

TEST(SimFlash, WritingOnlyClearsBitsAndReachesTheFileAtOnce) {
    TempDir dir;
    Flash flash(dir / "f.bin");
    flash.write(0x10000, "\x0F\xF0");
    flash.write(0x10000, "\x3C\x3C");
    // Each byte is the AND of both writes: 0x0F and 0x3C leave 0x0C, 0xF0 and 0x3C leave 0x30. The
    // third was never written and stays 0xFF. The Flash object is still alive here, so the data
    // cannot have waited for its destructor.
    EXPECT_EQ(read_file(dir / "f.bin", 0x10000, 3), std::string("\x0C\x30\xFF"));
    flash.erase(0x10000, 0x10000);
    EXPECT_EQ(read_file(dir / "f.bin", 0x10000, 2), "\xFF\xFF");
}

// Without a file: 0xFF where nothing was written, each write's place and
// length noted, an erase bringing its blocks back to 0xFF.
TEST(SimFlash, InMemoryReadsErasedWhereNothingWasWrittenAndNotesEachWrite) {
    Flash flash;
    EXPECT_EQ(flash.read(Flash::size - 2, 2), "\xFF\xFF");
    flash.write(Flash::default_erase_size - 1, "ab");  // across two erase blocks
    flash.write(0x20, "c");
    EXPECT_EQ(flash.read(Flash::default_erase_size - 2, 4),
              "\xFF"
              "ab\xFF");
    EXPECT_EQ(flash.written(), (Flash::Written{{0x20, 1}, {Flash::default_erase_size - 1, 2}}));
    flash.erase(0, Flash::default_erase_size);
    EXPECT_EQ(flash.read(Flash::default_erase_size - 1, 2),
              "\xFF"
              "b");
    EXPECT_EQ(flash.read(0x20, 1), "\xFF");
}

// --- the part's erase sector ----------------------------------------------------

// A 4 KiB part erases its sectors inside the 64 KiB blocks it keeps, in
// memory and in the file, and nothing else; the default part refuses them.
TEST(SimFlashPart, AFourKibPartErasesItsSectorsAloneAndRefusesOthers) {
    TempDir dir;
    Flash flash(dir / "f.bin", w25q128);
    EXPECT_EQ(flash.erase_size(), 4096u);
    const std::string data = sample_image(0x20000, 3);  // two of the blocks it keeps
    flash.write(0x400000, data);
    flash.erase(0x401000, 0x1000);
    flash.erase(0x40F000, 0x2000);  // across the blocks' boundary
    std::string expected = data;
    expected.replace(0x1000, 0x1000, 0x1000, '\xFF');
    expected.replace(0xF000, 0x2000, 0x2000, '\xFF');
    EXPECT_EQ(flash.read(0x400000, 0x20000), expected);
    EXPECT_EQ(read_file(dir / "f.bin", 0x400000, 0x20000), expected);
    EXPECT_EQ(Flash(dir / "f.bin", w25q128).read(0x400000, 0x20000), expected);
    EXPECT_THROW(flash.erase(0x400800, 0x1000), SimError);
    EXPECT_THROW(flash.erase(0x400000, 0x800), SimError);
    Flash big(dir / "f.bin");
    EXPECT_EQ(big.erase_size(), Flash::default_erase_size);
    EXPECT_THROW(big.erase(0x401000, 0x1000), SimError);
}

TEST(SimFlashPart, SfProbeNamesThePartAndItsEraseSize) {
    struct Case {
        FlashPart part;
        std::string line;
    };
    const std::vector<Case> cases = {
        {n25q128a,
         "SF: Detected n25q128a with page size 256 Bytes, erase size 64 KiB, total 16 MiB"},
        {w25q128, "SF: Detected w25q128 with page size 256 Bytes, erase size 4 KiB, total 16 MiB"},
    };
    for (const Case& c : cases) {
        Bench b(c.part);
        b.to_console();
        EXPECT_EQ(b.command("sf probe"), "sf probe\r\n" + c.line + "\r\n=> ") << c.part.name;
    }
}

// With 4 KiB sectors "+" rounds up to 4 KiB, a plain length must be whole
// sectors, and only the sectors named change.
TEST(SimFlashPart, OnAFourKibPartEraseRoundsUpToFourKibAndLeavesTheNeighbours) {
    struct Case {
        std::string args;
        std::string reply;
        std::size_t erased_from, erased_to;  // what of 0x400000 to 0x403000 it erases
    };
    const std::vector<Case> cases = {
        {"401000 +1", "SF: 4096 bytes @ 0x401000 Erased: OK\r\n", 0x401000, 0x402000},
        {"400000 +1001", "SF: 8192 bytes @ 0x400000 Erased: OK\r\n", 0x400000, 0x402000},
        {"402000 1000", "SF: 4096 bytes @ 0x402000 Erased: OK\r\n", 0x402000, 0x403000},
        {"400000 800",
         "SF: Erase offset/length not multiple of erase size\r\n"
         "SF: 2048 bytes @ 0x400000 Erased: ERROR\r\n",
         0, 0},
        {"400800 +1",
         "SF: Erase offset/length not multiple of erase size\r\n"
         "SF: 4096 bytes @ 0x400800 Erased: ERROR\r\n",
         0, 0},
        {"C00000 +108048", "SF: 1085440 bytes @ 0xc00000 Erased: OK\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        Bench b(w25q128);
        b.to_console();
        b.command("sf probe");
        b.flash.write(0x400000, std::string(0x3000, '\0'));
        const std::string line = "sf erase " + c.args;
        EXPECT_EQ(b.run(line), line + "\r\n" + c.reply + "=> ") << line;
        for (std::size_t at = 0x400000; at < 0x403000; at += 0x800) {
            const bool erased = at >= c.erased_from && at < c.erased_to;
            EXPECT_EQ(b.flash.read(at, 1), erased ? "\xFF" : std::string(1, '\0'))
                << line << " at " << std::hex << at;
        }
    }
}

TEST(SimFlash, SfNeedsAProbeFirst) {
    Bench b;
    b.to_console();
    // The erase itself is well formed; it is refused only because no sf probe has selected the
    // flash.
    EXPECT_EQ(b.command("sf erase C00000 +10"),
              "sf erase C00000 +10\r\nNo SPI flash selected. Please run `sf probe'\r\n=> ");
}

TEST(SimFlash, EraseRoundsUpAndReportsLikeTheRealOne) {
    struct Case {
        std::string args;
        std::string reply;
    };
    // With a +, the length is rounded up to 64 KiB blocks: 0x108048 becomes 0x110000, which is
    // 1114112. Without it the length must already be a multiple, and the offset must be one in
    // both forms, so 401000 fails even with +1. FF0000 + 20000 is 0x1010000, past the end at
    // 0x1000000. A rounded length of 0 prints nothing at all.
    const std::vector<Case> cases = {
        {"C00000 +108048", "SF: 1114112 bytes @ 0xc00000 Erased: OK\r\n"},
        {"$off +$len", "SF: 65536 bytes @ 0xe00000 Erased: OK\r\n"},
        {"0x400000 +1", "SF: 65536 bytes @ 0x400000 Erased: OK\r\n"},
        {"400000 20000", "SF: 131072 bytes @ 0x400000 Erased: OK\r\n"},
        {"0 +10000", "SF: 65536 bytes @ 0 Erased: OK\r\n"},  // C's %#x writes zero bare
        {"400000 1000",
         "SF: Erase offset/length not multiple of erase size\r\n"
         "SF: 4096 bytes @ 0x400000 Erased: ERROR\r\n"},
        {"401000 +1",
         "SF: Erase offset/length not multiple of erase size\r\n"
         "SF: 65536 bytes @ 0x401000 Erased: ERROR\r\n"},
        {"FF0000 +20000", "ERROR: attempting erase past flash size (0x1000000)\r\n"},
        {"400000 +0", ""},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        b.command("sf probe");
        b.command("setenv off E00000");
        // Hex 800 is less than a block, so +$len comes to one block of 65536 bytes.
        b.command("setenv len 800");
        b.flash.write(0x400000, std::string(0x20000, '\0'));
        b.flash.write(0xc00000, std::string(0x110000, '\0'));
        const std::string line = "sf erase " + c.args;
        EXPECT_EQ(b.run(line), line + "\r\n" + c.reply + "=> ") << line;
    }
}

TEST(SimFlash, EraseClearsExactlyTheRoundedRegion) {
    Bench b;
    b.to_console();
    b.command("sf probe");
    // The zeros reach up to 0xD20000, one block further than the erase, which ends at 0xD10000.
    // That last block must keep its zeros, or the rounding went too far.
    b.flash.write(0xc00000, std::string(0x120000, '\0'));
    b.run("sf erase C00000 +108048");
    const Bytes flash = read_file(b.dir / "flash.bin");
    EXPECT_EQ(flash.substr(0xc00000, 0x110000), std::string(0x110000, '\xFF'));
    EXPECT_EQ(flash.substr(0xd10000, 0x10000), std::string(0x10000, '\0'));
}

TEST(SimFlash, WriteCopiesRamIntoTheFlashFile) {
    Bench b;
    b.to_console();
    const std::string image = sample_image(3000, 1);
    b.load(0x1000, image);
    b.command("sf probe");
    b.command("setenv apu0_addr 1000");
    b.command("setenv apu0_off C00000");
    // Hex BB8 is 3000, the length of the image. Values are written without 0x, since the commands
    // read bare digits as hex.
    b.command("setenv apu0_len BB8");
    EXPECT_EQ(b.run("sf erase $apu0_off +$apu0_len"),
              "sf erase $apu0_off +$apu0_len\r\nSF: 65536 bytes @ 0xc00000 Erased: OK\r\n=> ");
    // The LF repeats the write over flash that is no longer erased. That does no harm, as the AND
    // of a byte with itself is the same byte.
    b.type("sf write $apu0_addr $apu0_off $apu0_len\r\n");
    b.wait(1s);  // the write and its repeat on the LF
    EXPECT_EQ(
        b.output(),
        "sf write $apu0_addr $apu0_off $apu0_len\r\n"
        "device 0 offset 0xc00000, size 0xbb8\r\nSF: 3000 bytes @ 0xc00000 Written: OK\r\n=> "
        "\r\ndevice 0 offset 0xc00000, size 0xbb8\r\nSF: 3000 bytes @ 0xc00000 Written: OK\r\n=> ");
    const Bytes flash = read_file(b.dir / "flash.bin");
    EXPECT_EQ(flash.substr(0xc00000, 3000), image);
    // The byte after the image is still erased, so the write kept to the exact length and did not
    // pad it.
    EXPECT_EQ(flash[0xc00000 + 3000], '\xFF');
}

TEST(SimFlash, WriteOverAnUnerasedRegionLeavesTheAndOfBoth) {
    Bench b;
    b.to_console();
    b.load(0x1000, std::string(1024, '\x0F'));
    b.command("sf probe");
    // Written directly into the flash, so that the command finds the region unerased.
    b.flash.write(0x20000, std::string(1024, '\x3C'));
    // The command reports OK although the flash ends up with 0x0F AND 0x3C, 0x0C, instead of the
    // RAM's bytes. Its status does not tell whether the data arrived.
    EXPECT_NE(b.run("sf write 1000 20000 400").find("Written: OK"), std::string::npos);
    EXPECT_EQ(b.flash.read(0x20000, 1024), std::string(1024, '\x0C'));
}

TEST(SimFlash, WriteRefusesRangesOutsideFlashOrRam) {
    Bench b;
    b.to_console();
    b.command("sf probe");
    // 0xFFF000 + 0x2000 is 0x1001000, 0x1000 bytes past the end of the flash.
    EXPECT_EQ(b.command("sf write 1000 FFF000 2000"),
              "sf write 1000 FFF000 2000\r\ndevice 0 offset 0xfff000, size 0x2000\r\n"
              "ERROR: attempting write past flash size (0x1000000)\r\n=> ");
    // 3FFFFFFF is the last byte of RAM, so a length of 2 is one too long.
    EXPECT_NE(b.command("sf write 3FFFFFFF 0 2").find("outside DRAM"), std::string::npos);
}

TEST(SimFlash, StatusFaultsReportTheWordAndLeaveTheFlashAlone) {
    InstrumentFaults faults;
    faults.boot_loader.erase_status = "ERROR";
    // The text takes the place of the status word as it stands. Even a lower-case ok means that
    // nothing was written.
    faults.boot_loader.write_status = "ok";
    Bench b(faults);
    b.to_console();
    b.load(0x1000, std::string(1024, '\0'));
    b.command("sf probe");
    // This goes straight to the flash, past the command faults. The byte serves as a marker: an
    // erase that was carried out would turn it into 0xFF.
    b.flash.write(0x400000, "\x12");
    EXPECT_EQ(b.run("sf erase 400000 +400"),
              "sf erase 400000 +400\r\nSF: 65536 bytes @ 0x400000 Erased: ERROR\r\n=> ");
    // The RAM holds zeros and this block is erased, so a write that took place would show as 0x00.
    EXPECT_EQ(b.run("sf write 1000 410000 400"),
              "sf write 1000 410000 400\r\ndevice 0 offset 0x410000, size 0x400\r\n"
              "SF: 1024 bytes @ 0x410000 Written: ok\r\n=> ");
    const Bytes flash = read_file(b.dir / "flash.bin");
    EXPECT_EQ(flash[0x400000], '\x12');
    EXPECT_EQ(flash[0x410000], '\xFF');
}

TEST(SimFlash, ReadCopiesTheFlashIntoRam) {
    Bench b;
    b.to_console();
    const std::string image = sample_image(0x108048, 4);
    b.flash.write(0xc00000, image);
    b.command("sf probe");
    EXPECT_EQ(b.run("sf read 10000000 C00000 108048"),
              "sf read 10000000 C00000 108048\r\n"
              "device 0 offset 0xc00000, size 0x108048\r\n"
              "SF: 1081416 bytes @ 0xc00000 Read: OK\r\n=> ");
    EXPECT_EQ(b.instrument.ram().read(0x10000000, image.size()), image);
    EXPECT_EQ(b.instrument.ram().read(0x10000000 + image.size(), 1), std::string(1, '\0'));
    EXPECT_EQ(
        b.run("crc32 10000000 108048"),
        fmt::format("crc32 10000000 108048\r\ncrc32 for 10000000 ... 10108047 ==> {:08x}\r\n=> ",
                    crc32(image)));
}

TEST(SimFlash, ReadRefusesRangesOutsideFlashOrRam) {
    struct Case {
        std::string args;
        std::string reply;
    };
    // The device line is printed before the ranges are checked, so it also precedes the errors. In
    // the second case the flash range is fine and the RAM range fails. A missing length gets the
    // usage text instead.
    const std::vector<Case> cases = {
        {"1000 FFF000 2000",
         "device 0 offset 0xfff000, size 0x2000\r\n"
         "ERROR: attempting read past flash size (0x1000000)\r\n"},
        {"3FFFFFFF 0 2",
         "device 0 offset 0x0, size 0x2\r\n"
         "## Error: memory 0x3fffffff + 0x2 lies outside DRAM (1024 MiB)\r\n"},
        {"1000 0", sf_usage_text},
    };
    Bench b;
    b.to_console();
    b.command("sf probe");
    for (const Case& c : cases) {
        const std::string line = "sf read " + c.args;
        EXPECT_EQ(b.command(line), line + "\r\n" + c.reply + "=> ") << line;
    }
    // The first case would have had 0x1000 valid bytes to copy before the end of the flash; a
    // refused read copies none of them.
    EXPECT_EQ(b.instrument.ram().read(0x1000, 0x2000), std::string(0x2000, '\0'));
}

TEST(SimFlashFaults, StuckBitsReportOkButLeaveALowBitSetEvery4096Bytes) {
    struct Case {
        std::size_t offset;
        std::size_t length;
        std::vector<std::pair<std::size_t, char>> written;  // bytes set in the data, by index
        std::vector<std::pair<std::size_t, char>> stuck;    // what the flash then holds there
    };
    const std::vector<Case> cases = {
        // Aligned: the bytes at 0, 0x1000 and 0x2000 of the write.
        {0xc00000,
         0x2100,
         {{0, '\x00'}, {0x1000, '\x5A'}, {0x2000, '\x03'}},
         {{0, '\x01'}, {0x1000, '\x5B'}, {0x2000, '\x07'}}},
        // Unaligned: only the byte at flash offset 0xc01000 is in the way.
        {0xc00800, 0x1000, {{0, '\x00'}, {0x800, '\x80'}}, {{0x800, '\x81'}}},
        // A byte keeps its lowest bit to clear; one with none to clear keeps nothing.
        {0xc01000, 0x10, {{0, '\xFE'}}, {{0, '\xFF'}}},
        {0xc01000, 0x10, {{0, '\xFF'}}, {}},
    };
    for (const Case& c : cases) {
        InstrumentFaults faults;
        faults.boot_loader.stuck_flash_bits = true;
        Bench b(faults);
        b.to_console();
        std::string data = sample_image(c.length, 5);
        for (const auto& [at, byte] : c.written) data[at] = byte;
        b.load(0x1000, data);
        b.command("sf probe");
        const std::string line = fmt::format("sf write 1000 {:x} {:x}", c.offset, c.length);
        EXPECT_EQ(b.run(line), fmt::format("{}\r\ndevice 0 offset {:#x}, size {:#x}\r\n"
                                           "SF: {} bytes @ {:#x} Written: OK\r\n=> ",
                                           line, c.offset, c.length, c.length, c.offset));
        std::string expected = data;
        for (const auto& [at, byte] : c.stuck) expected[at] = byte;
        EXPECT_EQ(b.flash.read(c.offset, c.length), expected) << line;
        EXPECT_EQ(b.flash.read(c.offset, c.length) != data, !c.stuck.empty()) << line;

        // Read back into RAM, the flash shows another CRC than what was loaded.
        const std::string read_back = fmt::format("sf read 100000 {:x} {:x}", c.offset, c.length);
        b.run(read_back);
        const Bytes loaded = b.run(fmt::format("crc32 1000 {:x}", c.length));
        const Bytes flashed = b.run(fmt::format("crc32 100000 {:x}", c.length));
        EXPECT_NE(loaded.find(fmt::format("==> {:08x}", crc32(data))), std::string::npos);
        EXPECT_NE(flashed.find(fmt::format("==> {:08x}", crc32(expected))), std::string::npos);
    }
}

TEST(SimFlashFaults, WithoutStuckBitsTheFlashHoldsWhatWasWritten) {
    Bench b;
    b.to_console();
    std::string data = sample_image(0x2100, 5);
    // Zeros at the 4096-byte steps, where the fault would leave a bit set if it were on.
    data[0] = data[0x1000] = data[0x2000] = '\0';
    b.load(0x1000, data);
    b.command("sf probe");
    b.run("sf write 1000 C00000 2100");
    EXPECT_EQ(b.flash.read(0xc00000, data.size()), data);
}

}  // namespace

}  // namespace kelo2sim
