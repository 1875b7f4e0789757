#include "dialogue/ram_map.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelo2 {
namespace {

// U-Boot 2023.01's sandbox, 64-bit, with its memory map.
const std::string bdinfo_2023 =
    "bdinfo\r\n"
    "boot_params = 0x0000000000000000\r\n"
    "DRAM bank   = 0x0000000000000000\r\n"
    "-> start    = 0x0000000000000000\r\n"
    "-> size     = 0x0000000020000000\r\n"
    "flashstart  = 0x0000000000000000\r\n"
    "baudrate    = 115200 bps\r\n"
    "relocaddr   = 0x000000001f000000\r\n"
    "reloc off   = 0x0000559546902000\r\n"
    "fdt_blob    = 0x000000002afecdf0\r\n"
    "lmb_dump_all:\r\n"
    " memory.cnt  = 0x1\r\n"
    " memory[0]\t[0x0-0x1fffffff], 0x20000000 bytes flags: 0\r\n"
    " reserved.cnt  = 0x3\r\n"
    " reserved[0]\t[0xd07000-0xd07fff], 0x00001000 bytes flags: 0\r\n"
    " reserved[1]\t[0xd0a000-0xd0bfff], 0x00002000 bytes flags: 0\r\n"
    " reserved[2]\t[0x19fe6000-0x20000fff], 0x0601b000 bytes flags: 0\r\n"
    "devicetree  = board\r\n"
    "=> ";

// U-Boot 2020.01 on a 32-bit ARM board: no memory map, the stack told.
const std::string bdinfo_2020 =
    "arch_number = 0x00000000\r\n"
    "boot_params = 0x00000000\r\n"
    "DRAM bank   = 0x00000000\r\n"
    "-> start    = 0x00000000\r\n"
    "-> size     = 0x40000000\r\n"
    "baudrate    = 115200 bps\r\n"
    "TLB addr    = 0x3fff0000\r\n"
    "relocaddr   = 0x3ff32000\r\n"
    "reloc off   = 0x3bf32000\r\n"
    "irq_sp      = 0x3eb0fed0\r\n"
    "sp start    = 0x3eb0fec0\r\n"
    "Early malloc usage: 6e0 / 800\r\n"
    "fdt_blob    = 0x3eb0fed8\r\n";

// Releases of about 2020.10 to 2021.04 printed the memory map by register.
const std::string bdinfo_2021 =
    "DRAM bank   = 0x00000000\n"
    "-> start    = 0x00000000\n"
    "-> size     = 0x20000000\n"
    "DRAM bank   = 0x00000001\n"
    "-> start    = 0x80000000\n"
    "-> size     = 0x10000000\n"
    "relocaddr   = 0x1ff5e000\n"
    "lmb_dump_all:\n"
    " memory.cnt  = 0x1\n"
    " memory.reg[0x0].base   = 0x0\n"
    "                   .size   = 0x20000000\n"
    "\n"
    " reserved.cnt  = 0x1\n"
    " reserved.reg[0x0].base = 0x1eb38cc0\n"
    "                     .size = 0x14c7340\n";

TEST(Bdinfo, EachReleasesFormGivesItsBanksReservedRegionsAndTheBootLoadersPlace) {
    const RamMap newer = parse_bdinfo(bdinfo_2023);
    EXPECT_EQ(newer.banks, (std::vector<AddressRange>{{0, 0x20000000}}));
    EXPECT_EQ(newer.reserved, (std::vector<AddressRange>{{0xd07000, 0xd08000},
                                                         {0xd0a000, 0xd0c000},
                                                         {0x19fe6000, 0x20001000}}));
    EXPECT_EQ(newer.relocaddr, 0x1f000000U);
    EXPECT_FALSE(newer.stack);

    const RamMap older = parse_bdinfo(bdinfo_2020);
    EXPECT_EQ(older.banks, (std::vector<AddressRange>{{0, 0x40000000}}));
    EXPECT_TRUE(older.reserved.empty());
    EXPECT_EQ(older.relocaddr, 0x3ff32000U);
    EXPECT_EQ(older.stack, 0x3eb0fec0U);

    const RamMap between = parse_bdinfo(bdinfo_2021);
    EXPECT_EQ(between.banks,
              (std::vector<AddressRange>{{0, 0x20000000}, {0x80000000, 0x90000000}}));
    EXPECT_EQ(between.reserved, (std::vector<AddressRange>{{0x1eb38cc0, 0x20000000}}));
}

TEST(Bdinfo, WhatItDoesNotTellStaysEmpty) {
    for (const std::string reply :
         {"", "Unknown command 'bdinfo' - try 'help'\r\n=> ", "-> size     = 0x1000\r\n",
          "-> start    = 0xffffffffffffff00\r\n-> size     = 0x1000\r\n",
          " reserved[0]\t[0x2000-0x1000], 0 bytes\r\n", "relocaddr   = zz\r\n"}) {
        const RamMap map = parse_bdinfo(reply);
        EXPECT_TRUE(map.banks.empty()) << reply;
        EXPECT_TRUE(map.reserved.empty()) << reply;
        EXPECT_FALSE(map.relocaddr) << reply;
    }
}

TEST(Scratch, LiesAboveTheImageClearOfWhatTheBootLoaderHolds) {
    const RamMap instrument = parse_bdinfo(bdinfo_2020);
    const RamMap sandbox = parse_bdinfo(bdinfo_2023);
    struct Case {
        const char* what;
        const RamMap& map;
        AddressRange image;
        std::uint64_t length;
        std::optional<std::uint64_t> scratch;
    };
    const Case cases[] = {
        {"the logic image's", instrument, {0x1000, 0x770bbc}, 0x280000, 0x800000},
        {"the second core's", instrument, {0x10000000, 0x1003f048}, 0x20000, 0x10100000},
        {"up to 1 MiB below the stack", instrument, {0x1000, 0x3d000000}, 0x1a00000, 0x3d000000},
        {"below the image when above is full", instrument, {0x3000000, 0x3e000000}, 0x1000000,
         0},
        {"no room", instrument, {0x100000, 0x3e000000}, 0xb00000, std::nullopt},
        {"past a reserved region", sandbox, {0x1000, 0x770bbc}, 0x600000, 0xe00000},
        {"below the boot loader's reserved top", sandbox, {0x1000, 0x13000000}, 0x6000000,
         0x13000000},
        {"into the boot loader's reserved top", sandbox, {0x1000, 0x13000000}, 0x7000000,
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_scratch(c.map, c.image, c.length), c.scratch) << c.what;
    }
}

TEST(Scratch, NeedsToKnowWhereTheBootLoaderLives) {
    RamMap map;
    map.banks = {{0, 0x40000000}};
    EXPECT_FALSE(find_scratch(map, {0x1000, 0x2000}, 0x1000)) << "no relocation address";
    map.relocaddr = 0x3ff00000;
    EXPECT_EQ(find_scratch(map, {0x1000, 0x2000}, 0x1000), 0x100000U);
    EXPECT_FALSE(find_scratch(map, {0x1000, 0x2000}, 0x3bf00001))
        << "64 MiB below its relocation address are its heap's";
    EXPECT_FALSE(find_scratch(RamMap{}, {0x1000, 0x2000}, 0x1000)) << "no RAM told";
}

}  // namespace
}  // namespace kelo2
