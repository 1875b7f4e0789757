// --compress: each image crosses the line as a gzip stream that the boot
// loader unzips into place and checks by its CRC-32 before anything is
// erased. Whole runs of the program against the fake boot loader in virtual
// time; the flash and the saved environment are compared with an update
// without the option.

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "support/program_on_fake.hpp"
#include "support/record_file.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Slot {
    const char* prefix;
    const char* file;
    std::uint64_t dram;
    std::uint64_t flash;
};
const Slot slots[] = {{"APU0", "cpu0.bin", 0x1000, 0xC00000},
                      {"APU1", "cpu1.bin", 0x10000000, 0xE00000},
                      {"PL", "kelo2.bit.conv", 0x1000, 0x400000}};

// Images that deflate to about half their size; the logic image of five
// 64 KiB pieces and a part of one.
const Bytes apu0 = compressible_image(30000, 1);
const Bytes apu1 = compressible_image(20480, 2);
const Bytes logic = compressible_image(5 * 0x10000 + 0x1234, 3);

struct Release {
    explicit Release(const Bytes& pl = logic, const Bytes& cpu0 = apu0) {
        dir.write("version.h",
                  "#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n");
        dir.write("cpu0.bin", cpu0);
        dir.write("cpu1.bin", apu1);
        dir.write("kelo2.bit.conv", pl);
    }
    TempDir dir;
};

// An instrument whose flash holds older images, or the images given.
struct Instrument : VirtualInstrument {
    Instrument()
        : Instrument(sample_image(apu0.size(), 11), sample_image(apu1.size(), 12),
                     sample_image(logic.size(), 13)) {}
    Instrument(const Bytes& cpu0, const Bytes& cpu1, const Bytes& pl) {
        loader.put_flash(0xC00000, cpu0);
        loader.put_flash(0xE00000, cpu1);
        loader.put_flash(0x400000, pl);
    }
    std::vector<std::string> texts() const { return plain_texts(output); }
    FakeOutput output;
};

bool is_gzip(const Bytes& data) { return data.substr(0, 3) == std::string("\x1f\x8b\x08", 3); }

// The unzip command of an image: from the scratch address to its own.
std::string unzip_line(std::uint64_t scratch, std::uint64_t dram, std::uint64_t size) {
    return fmt::format("unzip {:X} {:X} {:X}", scratch, dram, size);
}

TEST(CompressedUpdate, LeavesTheSameFlashAndEnvironmentAsAnUpdateWithoutIt) {
    const std::vector<std::vector<std::string>> cases = {
        {"--fast"}, {}, {"--fast", "--verify"}, {"--fast", "--baud", "3000000"}, {"--recover"}};
    // The instrument's 32-bit boot loader, and one like U-Boot's sandbox
    // with a memory map whose reserved regions lie in the way.
    const std::pair<kelo2sim::RamLayout, kelo2sim::BdinfoForm> boards[] = {
        {kelo2sim::instrument_ram_layout(), kelo2sim::BdinfoForm::arm_2020},
        {kelo2sim::sandbox_ram_layout(), kelo2sim::BdinfoForm::sandbox_2023}};
    for (const auto& [layout, form] : boards)
        for (const std::vector<std::string>& args : cases) {
            SCOPED_TRACE(testing::PrintToString(args));
            const Release release;
            Instrument plain, compressed;
            compressed.loader.board.ram = layout;
            compressed.loader.board.bdinfo_form = form;
            ASSERT_EQ(plain.run(plain.output, args, release.dir.path()), 0);
            std::vector<std::string> with = args;
            const std::filesystem::path record = release.dir.path() / "record.jsonl";
            with.insert(with.end(), {"--compress", "--record", path_text(record)});
            ASSERT_EQ(compressed.run(compressed.output, with, release.dir.path()), 0)
                << testing::PrintToString(compressed.texts());

            EXPECT_EQ(compressed.loader.flash(), plain.loader.flash());
            EXPECT_EQ(compressed.loader.saved_env(), plain.loader.saved_env());
            EXPECT_EQ(compressed.loader.read_flash(0x400000, logic.size()), logic);

            // Each image went as a gzip stream to a scratch place clear of its
            // own range, was unzipped into place and checked there.
            const auto& loads = compressed.loader.loads();
            ASSERT_EQ(loads.size(), 3u);
            const std::vector<std::string> lines = compressed.loader.lines();
            const Bytes images[] = {apu0, apu1, logic};
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_TRUE(is_gzip(loads[i].data)) << slots[i].prefix;
                EXPECT_TRUE(loads[i].address >= slots[i].dram + images[i].size() ||
                            loads[i].address + loads[i].data.size() <= slots[i].dram)
                    << slots[i].prefix;
                const auto unzip =
                    std::find(lines.begin(), lines.end(),
                              unzip_line(loads[i].address, slots[i].dram, images[i].size()));
                ASSERT_NE(unzip, lines.end()) << slots[i].prefix;
                EXPECT_EQ(*(unzip + 1),
                          fmt::format("crc32 {:X} {:X}", slots[i].dram, images[i].size()));
                const nlohmann::json image = last_record(record).at("images").at(i);
                EXPECT_EQ(image.at("compressed"), true);
                EXPECT_EQ(image.at("bytes_sent"), loads[i].data.size());
            }
            EXPECT_LT(compressed.loader.bytes_to_instrument(),
                      plain.loader.bytes_to_instrument() * 6 / 10);
            EXPECT_THAT(compressed.texts(), Contains(StartsWith("PL: sending ")));
            EXPECT_THAT(compressed.texts(), Contains("Unzipping PL..."));
            EXPECT_THAT(compressed.loader.lines(), Contains("help unzip"));
            EXPECT_THAT(compressed.loader.lines(), Contains("bdinfo"));
            EXPECT_TRUE(compressed.loader.ram_misuses().empty());
        }
}

// Each check after the logic image's transfer fails: the update ends with
// the boot loader's reply quoted, and nothing of the logic image was
// erased or written.
TEST(CompressedUpdate, AFailedUnzipOrCheckEndsTheUpdateBeforeTheImageIsErased) {
    struct Case {
        const char* name;
        void (*fault)(kelo2sim::BootLoaderFaults&);
        std::string message;  // how the Error line starts
    };
    const std::string size = std::to_string(logic.size());
    const std::vector<Case> cases = {
        {"InflateError", [](auto& f) { f.unzip_error_at = 3; }, "Unzip of PL failed: b'unzip "},
        {"WrongSize", [](auto& f) { f.unzip_short_at = 3; },
         fmt::format("Unzip of PL gave {} bytes where it has {}: b'", logic.size() - 1,
                     logic.size())},
        {
            "RamDamagedAfterTheInflate",
            [](auto& f) { f.corrupt_ram_after_unzip = 3; },
            "PL arrived damaged: after unzip RAM holds CRC-32 ",
        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Release release;
        Instrument instrument;
        c.fault(instrument.loader.faults.boot_loader);
        try {
            instrument.run(instrument.output, {"--fast", "--compress"}, release.dir.path());
            ADD_FAILURE() << "the update did not fail";
        } catch (const RuntimeError& failure) {
            EXPECT_THAT(failure.what(), StartsWith(c.message));
            EXPECT_THAT(failure.hint(), HasSubstr("the boot loader answered last"));
        }
        EXPECT_EQ(instrument.loader.read_flash(0x400000, logic.size()),
                  sample_image(logic.size(), 13));
        const std::vector<std::string> lines = instrument.loader.lines();
        const auto unzip = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("unzip ") && line.find(" 1000 ") != std::string::npos &&
                   line.ends_with(fmt::format(" {:X}", logic.size()));
        });
        ASSERT_NE(unzip, lines.end());
        EXPECT_THAT(std::vector<std::string>(unzip, lines.end()), Not(Contains(StartsWith("sf "))));
    }
}

// A boot loader without unzip: one line says so, and every image goes
// uncompressed, as without the option. One without help is asked by the
// bare command; one without bdinfo gives no room to unzip from.
TEST(CompressedUpdate, WhereTheBootLoaderCannotUnzipTheImagesGoUncompressed) {
    struct Case {
        const char* name;
        void (*fault)(kelo2sim::BootLoaderFaults&);
        bool compressed;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"NoUnzip", [](auto& f) { f.no_unzip = true; }, false,
         "The boot loader has no unzip: images go uncompressed"},
        {"NoUnzipNorHelp", [](auto& f) { f.no_unzip = f.no_help = true; }, false,
         "The boot loader has no unzip: images go uncompressed"},
        {"NoHelp", [](auto& f) { f.no_help = true; }, true, ""},
        {"NoBdinfo", [](auto& f) { f.no_bdinfo = true; }, false, "PL: RAM has no room for its "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Release release;
        Instrument instrument;
        c.fault(instrument.loader.faults.boot_loader);
        ASSERT_EQ(instrument.run(instrument.output, {"--fast", "--compress"}, release.dir.path()),
                  0)
            << instrument.output.text();
        EXPECT_EQ(instrument.loader.read_flash(0x400000, logic.size()), logic);
        EXPECT_EQ(instrument.loader.read_flash(0xC00000, apu0.size()), apu0);
        const auto& loads = instrument.loader.loads();
        ASSERT_EQ(loads.size(), 3u);
        EXPECT_EQ(is_gzip(loads[2].data), c.compressed);
        if (!c.compressed) {
            EXPECT_EQ(loads[2].address, 0x1000u);
            EXPECT_TRUE(loads[2].data == logic);
            EXPECT_THAT(instrument.texts(), Contains(StartsWith(c.line)));
            EXPECT_THAT(instrument.loader.lines(), Not(Contains(StartsWith("unzip "))));
        }
    }
}

// An image that does not shrink goes uncompressed, with its line; the
// others still go compressed.
TEST(CompressedUpdate, AnImageThatDoesNotShrinkGoesUncompressed) {
    const Bytes random = sample_image(30000, 5);
    const Release release(logic, random);
    Instrument instrument;
    ASSERT_EQ(instrument.run(instrument.output, {"--fast", "--compress"}, release.dir.path()), 0);
    EXPECT_EQ(instrument.loader.read_flash(0xC00000, random.size()), random);
    const auto& loads = instrument.loader.loads();
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_TRUE(loads[0].data == random);
    EXPECT_TRUE(is_gzip(loads[1].data));
    EXPECT_TRUE(is_gzip(loads[2].data));
    EXPECT_THAT(instrument.texts(),
                Contains("APU0: compresses to 1.00 of its size only: sending it uncompressed"));
}

// With --only-changed, the run of changed pieces goes compressed and is
// unzipped into its place in the image.
TEST(CompressedUpdate, TheRunsOfChangedPiecesGoCompressed) {
    Bytes changed = logic;
    changed[0x23456] = static_cast<char>(changed[0x23456] ^ 0x55);
    const Release release(changed);
    Instrument instrument(apu0, apu1, logic);
    ASSERT_EQ(instrument.run(instrument.output, {"--fast", "--only-changed", "--compress"},
                             release.dir.path()),
              0)
        << instrument.output.text();
    EXPECT_EQ(instrument.loader.read_flash(0x400000, changed.size()), changed);
    const auto& loads = instrument.loader.loads();
    ASSERT_EQ(loads.size(), 1u) << instrument.output.text();
    EXPECT_TRUE(is_gzip(loads[0].data));
    EXPECT_LT(loads[0].data.size(), 0x10000u * 6 / 10);
    const std::vector<std::string> lines = instrument.loader.lines();
    EXPECT_THAT(lines, Contains(unzip_line(loads[0].address, 0x21000, 0x10000)));
    EXPECT_THAT(lines, Contains("sf erase 420000 +10000"));
    EXPECT_THAT(instrument.texts(), Contains("PL: 1 of 6 pieces differ"));
}

}  // namespace

}  // namespace kelo2
