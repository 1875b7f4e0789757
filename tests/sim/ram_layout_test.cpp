// The simulated board's RAM layout: bdinfo shows it in either form, and
// writes where the host must not write are noted.

#include "bdinfo.hpp"
#include "sim/sim_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// --- bdinfo ----------------------------------------------------------------

// Made from the sandbox's layout, the 2023 form is what U-Boot 2023.01's
// sandbox printed, byte for byte.
TEST(SimBdinfo, TheSandboxsLayoutInThe2023FormIsWhatTheSandboxPrints) {
    EXPECT_EQ(bdinfo_text(sandbox_ram_layout(), BdinfoForm::sandbox_2023, 115200),
              "boot_params = 0x0000000000000000\r\n"
              "DRAM bank   = 0x0000000000000000\r\n"
              "-> start    = 0x0000000000000000\r\n"
              "-> size     = 0x0000000020000000\r\n"
              "flashstart  = 0x0000000000000000\r\n"
              "flashsize   = 0x0000000000000000\r\n"
              "flashoffset = 0x0000000000000000\r\n"
              "baudrate    = 115200 bps\r\n"
              "relocaddr   = 0x000000001f000000\r\n"
              "reloc off   = 0x0000559546902000\r\n"
              "Build       = 64-bit\r\n"
              "current eth = host_lo\r\n"
              "ethaddr     = 02:00:11:22:33:44\r\n"
              "IP addr     = 192.0.2.1\r\n"
              "fdt_blob    = 0x000000002afecdf0\r\n"
              "new_fdt     = 0x000000002afecdf0\r\n"
              "fdt_size    = 0x0000000000003f40\r\n"
              "Video       = lcd inactive\r\n"
              "lmb_dump_all:\r\n"
              " memory.cnt  = 0x1\r\n"
              " memory[0]\t[0x0-0x1fffffff], 0x20000000 bytes flags: 0\r\n"
              " reserved.cnt  = 0x3\r\n"
              " reserved[0]\t[0xd07000-0xd07fff], 0x00001000 bytes flags: 0\r\n"
              " reserved[1]\t[0xd0a000-0xd0bfff], 0x00002000 bytes flags: 0\r\n"
              " reserved[2]\t[0x19fe6000-0x20000fff], 0x0601b000 bytes flags: 0\r\n"
              "devicetree  = board\r\n");
}

// The console's bdinfo, in each form, shows the board's layout: its banks
// and, by the stack's start or lmb's regions, what U-Boot keeps.
TEST(SimBdinfo, EachFormShowsTheBanksAndWhatUBootKeeps) {
    struct Case {
        std::string name;
        RamLayout layout;
        BdinfoForm form;
        std::vector<std::string> lines;
    };
    RamLayout two_banks = instrument_ram_layout();
    two_banks.banks = {{0, 0x20000000}, {0x20000000, 0x20000000}};
    const std::vector<Case> cases = {
        {"instrument, 2020",
         instrument_ram_layout(),
         BdinfoForm::arm_2020,
         {"arch_number = 0x00000000", "boot_params = 0x00000000", "DRAM bank   = 0x00000000",
          "-> start    = 0x00000000", "-> size     = 0x40000000", "baudrate    = 921600 bps",
          "TLB addr    = 0x3fff0000", "relocaddr   = 0x3ff32000", "reloc off   = 0x3bf32000",
          "irq_sp      = 0x3eb0fed0", "sp start    = 0x3eb0fec0", "Early malloc usage: 6e0 / 800",
          "fdt_blob    = 0x3eb0fed8"}},
        {"instrument, 2023",
         instrument_ram_layout(),
         BdinfoForm::sandbox_2023,
         {"-> size     = 0x0000000040000000", "relocaddr   = 0x000000003ff32000",
          " memory.cnt  = 0x1", " memory[0]\t[0x0-0x3fffffff], 0x40000000 bytes flags: 0",
          " reserved.cnt  = 0x1",
          " reserved[0]\t[0x3ea0fec0-0x3fffffff], 0x015f0140 bytes flags: 0"}},
        {"two banks, 2020",
         two_banks,
         BdinfoForm::arm_2020,
         {"DRAM bank   = 0x00000000", "-> start    = 0x00000000", "-> size     = 0x20000000",
          "DRAM bank   = 0x00000001", "-> start    = 0x20000000", "-> size     = 0x20000000",
          "sp start    = 0x3eb0fec0"}},
    };
    for (const Case& c : cases) {
        Board board;
        board.ram = c.layout;
        board.bdinfo_form = c.form;
        Bench b(board);
        b.to_console();
        const Bytes reply = b.run("bdinfo");
        std::vector<std::string> lines;
        for (std::size_t at = 0; reply.find("\r\n", at) != std::string::npos;
             at = reply.find("\r\n", at) + 2)
            lines.push_back(reply.substr(at, reply.find("\r\n", at) - at));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "bdinfo");
        for (const std::string& line : c.lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << c.name << ": " << line << "\n"
                << reply;
        }
        if (c.name == "instrument, 2020") {
            // All of it, in this order.
            std::vector<std::string> whole = {"bdinfo"};
            whole.insert(whole.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(lines, whole);
        }
    }
}

// --- writes where the host must not write --------------------------------

TEST(SimRamMisuse, WritesOutsideDramOrIntoWhatUBootKeepsAreNoted) {
    struct Case {
        std::string name;
        RamLayout layout;
        std::string line;  // run after the gzip stream is at 0x200000
        std::vector<RamMisuse> noted;
        std::string reply;  // what it answers, when that matters
    };
    const std::string hello = "Hello, U-Boot's unzip!\r\n";
    const std::string own = "into U-Boot's own memory (0x3ea0fec0 to 0x3fffffff)";
    const std::vector<Case> cases = {
        {"an image's place", instrument_ram_layout(), "unzip 200000 10000000", {}, ""},
        {"just below the stack's margin", instrument_ram_layout(), "unzip 200000 3EA0FEA8", {}, ""},
        {"into the margin",
         instrument_ram_layout(),
         "unzip 200000 3EA0FEA9",
         {{"unzip", 0x3ea0fea9, 24, own}},
         "Uncompressed size: 24 = 0x18\r\n"},
        {"past the end of DRAM",
         instrument_ram_layout(),
         "unzip 200000 3FFFFFF0",
         {{"unzip", 0x3ffffff0, 24, "outside DRAM"}},
         "## Error: memory 0x3ffffff0 + 0x18 lies outside DRAM (1024 MiB)\r\n"},
        {"sf read into U-Boot",
         instrument_ram_layout(),
         "sf read 3FF00000 0 10",
         {{"sf read", 0x3ff00000, 16, own}},
         ""},
        {"sf read outside DRAM",
         instrument_ram_layout(),
         "sf read 40000000 0 10",
         {{"sf read", 0x40000000, 16, "outside DRAM"}},
         ""},
        {"loadx outside DRAM",
         instrument_ram_layout(),
         "loadx 40000000",
         {{"loadx", 0x40000000, 1, "outside DRAM"}},
         ""},
        {"a reserved region",
         sandbox_ram_layout(),
         "unzip 200000 D06FF0",
         {{"unzip", 0xd06ff0, 24, "into the reserved region 0x00d07000 to 0x00d07fff"}},
         ""},
        {"the sandbox's top",
         sandbox_ram_layout(),
         "unzip 200000 19FE6000",
         {{"unzip", 0x19fe6000, 24, "into U-Boot's own memory (0x19fe6000 to 0x1fffffff)"}},
         ""},
    };
    for (const Case& c : cases) {
        Board board;
        board.ram = c.layout;
        Bench b(board);
        InstrumentRecord record;
        b.instrument.keep_record(record);
        b.to_console();
        b.put_ram(0x200000, gzipped(hello));
        const Bytes reply = b.run(c.line);
        ASSERT_EQ(record.ram_misuses.size(), c.noted.size()) << c.name;
        for (std::size_t i = 0; i < c.noted.size(); ++i) {
            EXPECT_EQ(record.ram_misuses[i].command, c.noted[i].command) << c.name;
            EXPECT_EQ(record.ram_misuses[i].address, c.noted[i].address) << c.name;
            EXPECT_EQ(record.ram_misuses[i].length, c.noted[i].length) << c.name;
            EXPECT_EQ(record.ram_misuses[i].where, c.noted[i].where) << c.name;
        }
        if (!c.reply.empty()) {
            EXPECT_EQ(reply, c.line + "\r\n" + c.reply + "=> ") << c.name;
        }
    }
}

// A transfer that runs into U-Boot's memory is noted once, where it
// entered, and still lands there.
TEST(SimRamMisuse, ALoadxIntoUBootsMemoryIsNotedOnceAndLands) {
    Bench b;
    InstrumentRecord record;
    b.instrument.keep_record(record);
    b.to_console();
    const std::string image = sample_image(3000, 8);
    b.load(0x3EA0FA00, image);  // its second block enters the margin
    ASSERT_EQ(record.ram_misuses.size(), 1u);
    EXPECT_EQ(record.ram_misuses[0].command, "loadx");
    EXPECT_EQ(record.ram_misuses[0].address, 0x3ea0fe00u);
    EXPECT_EQ(record.ram_misuses[0].length, 1024u);
    EXPECT_EQ(b.instrument.ram().read(0x3EA0FA00, image.size()), image);
}

}  // namespace

}  // namespace kelo2sim
