// --only-changed piece by piece: an image whose flash region differs is
// compared by the CRC-32s of its pieces, and only the runs of pieces that
// differ are sent, erased and written. Whole runs of the program against the
// fake boot loader in virtual time; the flash is compared byte by byte.

#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "dialogue/image_plan.hpp"
#include "support/expect_throw_msg.hpp"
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
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

TEST(PieceLength, IsWholeEraseSectorsOfAtLeast64KiB) {
    EXPECT_EQ(piece_length(4 * 1024), 64u * 1024);
    EXPECT_EQ(piece_length(64 * 1024), 64u * 1024);
    EXPECT_EQ(piece_length(256 * 1024), 256u * 1024);
    EXPECT_EQ(piece_length(3000), 22u * 3000);
    EXPECT_THROW_MSG(piece_length(0), ValueError, "The flash reported an erase size of 0");
}

constexpr std::uint64_t piece = 0x10000;
// Five whole pieces and a part of one.
constexpr std::size_t logic_size = 5 * piece + 0x1234;

const Bytes apu0 = sample_image(3000, 1);
const Bytes apu1 = sample_image(2048, 2);
const Bytes old_logic = sample_image(logic_size, 3);

// The logic image with the bytes at offsets changed.
Bytes changed(Bytes image, const std::vector<std::size_t>& offsets) {
    for (const std::size_t at : offsets) {
        image[at] = static_cast<char>(image[at] == 'x' ? 'y' : 'x');
    }
    return image;
}

// A release folder with the APU images and a logic image.
struct Release {
    explicit Release(const Bytes& logic) {
        dir.write("version.h",
                  "#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n");
        dir.write("cpu0.bin", apu0);
        dir.write("cpu1.bin", apu1);
        dir.write("kelo2.bit.conv", logic);
    }
    TempDir dir;
};

// An instrument whose flash (of the part given) holds the APU images and the
// old logic image.
struct Instrument : VirtualInstrument {
    explicit Instrument(kelo2sim::FlashPart part = kelo2sim::n25q128a) : VirtualInstrument(part) {
        loader.put_flash(0xC00000, apu0);
        loader.put_flash(0xE00000, apu1);
        loader.put_flash(0x400000, old_logic);
    }
    FakeOutput output;
};

// The lines sent for the logic image's runs: each run's transfer, the check
// of the whole image in RAM, the image's variables, then each run's erase
// and write.
std::vector<std::string> run_commands(const std::vector<ImageRun>& runs, std::size_t size) {
    std::vector<std::string> lines;
    for (const ImageRun& run : runs) {
        lines.push_back(fmt::format("loadx {:X}", 0x1000 + run.offset));
    }
    lines.push_back(fmt::format("crc32 1000 {:X}", size));
    lines.insert(lines.end(), {"setenv pl_addr 1000", "setenv pl_off 400000",
                               fmt::format("setenv pl_len {:X}", size)});
    for (const ImageRun& run : runs) {
        lines.push_back(fmt::format("sf erase {:X} +{:X}", 0x400000 + run.offset, run.length));
        lines.push_back(fmt::format("sf write {:X} {:X} {:X}", 0x1000 + run.offset,
                                    0x400000 + run.offset, run.length));
    }
    return lines;
}

struct Case {
    const char* name;
    Bytes logic;                 // the release's logic image
    std::vector<ImageRun> runs;  // the runs expected
    std::size_t pieces;          // of the new image
    std::vector<std::string> args = {"--fast"};
};

TEST(ChangedPieces, OnlyTheRunsThatDifferAreSentErasedAndWritten) {
    const Bytes longer = old_logic + sample_image(0x9000, 4);
    const std::vector<Case> cases{
        {"OnePiece", changed(old_logic, {0x23456}), {{0x20000, piece}}, 6},
        {"TheFirstPiece", changed(old_logic, {0}), {{0, piece}}, 6},
        {"TheLastPartPiece", changed(old_logic, {logic_size - 1}), {{5 * piece, 0x1234}}, 6},
        {"TwoRunsApart",
         changed(old_logic, {0x10000, 0x4FFFF}),
         {{piece, piece}, {4 * piece, piece}},
         6},
        {"NeighboursMakeOneRun",
         changed(old_logic, {0x2FFFF, 0x30000}),
         {{2 * piece, 2 * piece}},
         6},
        {"AtTheDefaultPace",
         changed(old_logic, {0x10000, 0x4FFFF}),
         {{piece, piece}, {4 * piece, piece}},
         6,
         {}},
        {"Verified", changed(old_logic, {0x23456}), {{0x20000, piece}}, 6, {"--fast", "--verify"}},
        {"Longer", longer, {{5 * piece, 0x1234 + 0x9000}}, 6},
        {"ShorterAndChanged", changed(old_logic.substr(0, 0x38000), {0x100}), {{0, piece}}, 4},
    };
    // The instrument's part, and the 4 KiB sectors of U-Boot's sandbox: the
    // pieces are 64 KiB on both.
    for (const kelo2sim::FlashPart& part : {kelo2sim::n25q128a, kelo2sim::w25q128})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::string(part.name));
            const Release release(c.logic);
            Instrument instrument(part);
            const std::filesystem::path record = release.dir.path() / "record.jsonl";
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--only-changed", "--record", path_text(record)});
            ASSERT_EQ(instrument.run(instrument.output, args, release.dir.path()), 0)
                << testing::PrintToString(plain_texts(instrument.output));

            EXPECT_EQ(instrument.loader.read_flash(0x400000, c.logic.size()), c.logic);
            EXPECT_EQ(instrument.loader.read_flash(0xC00000, apu0.size()), apu0);
            EXPECT_EQ(instrument.loader.read_flash(0xE00000, apu1.size()), apu1);
            EXPECT_EQ(instrument.loader.saved_env().at("pl_len"),
                      fmt::format("{:X}", c.logic.size()));

            // Only the runs crossed the line, each into RAM at its own place.
            const auto& loads = instrument.loader.loads();
            ASSERT_EQ(loads.size(), c.runs.size());
            std::uint64_t run_bytes = 0;
            for (std::size_t i = 0; i < loads.size(); ++i) {
                EXPECT_EQ(loads[i].address, 0x1000 + c.runs[i].offset);
                EXPECT_TRUE(loads[i].data == c.logic.substr(c.runs[i].offset, c.runs[i].length));
                run_bytes += c.runs[i].length;
            }
            std::uint64_t written = 0;
            for (const Bytes& bytes : instrument.loader.wire().writes) {
                written += bytes.size();
            }
            EXPECT_LT(written, run_bytes * 105 / 100 + 4096);

            const std::vector<std::string> lines = instrument.loader.lines();
            const auto first_load = std::find(lines.begin(), lines.end(),
                                              fmt::format("loadx {:X}", 0x1000 + c.runs[0].offset));
            ASSERT_NE(first_load, lines.end());
            const std::vector<std::string> expected = run_commands(c.runs, c.logic.size());
            EXPECT_THAT(std::vector<std::string>(first_load, first_load + expected.size()),
                        ElementsAreArray(expected));

            const std::size_t differing = [&] {
                std::size_t n = 0;
                for (const ImageRun& run : c.runs) n += (run.length + piece - 1) / piece;
                return n;
            }();
            EXPECT_THAT(plain_texts(instrument.output),
                        Contains(fmt::format("PL: {} of {} pieces differ", differing, c.pieces)));
            const nlohmann::json image = last_record(record).at("images").at(2);
            EXPECT_EQ(image.at("bytes_sent"), run_bytes);
            EXPECT_EQ(image.at("pieces_written"), differing);
            EXPECT_EQ(last_record(record).at("images").at(0).at("bytes_sent"), 0);
        }
}

// RAM that does not hold the image after its runs (damaged after a
// transfer, which XMODEM did not see): the whole image is sent, and said so;
// the flash ends up holding the release.
TEST(ChangedPieces, RamThatDoesNotHoldTheImageAfterTheRunsGetsTheWholeImage) {
    const Bytes logic = changed(old_logic, {0x23456});
    const Release release(logic);
    Instrument instrument;
    instrument.loader.faults.boot_loader.corrupt_ram_after_loadx = 1;
    ASSERT_EQ(instrument.run(instrument.output, {"--fast", "--only-changed"}, release.dir.path()),
              0);

    EXPECT_EQ(instrument.loader.read_flash(0x400000, logic.size()), logic);
    const auto& loads = instrument.loader.loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].address, 0x21000u);
    EXPECT_EQ(loads[1].address, 0x1000u);
    EXPECT_TRUE(loads[1].data == logic);
    const std::vector<std::string> texts = plain_texts(instrument.output);
    EXPECT_THAT(texts, Contains(testing::StartsWith(
                           "PL: RAM does not hold the image after its changed pieces (CRC-32 ")));
    EXPECT_THAT(texts, Contains(testing::EndsWith("): sending the whole image")));
    // The whole image goes in as without --only-changed.
    const std::vector<std::string> lines = instrument.loader.lines();
    EXPECT_THAT(lines, Contains("sf erase $pl_off +$pl_len"));
    EXPECT_THAT(lines, Not(Contains(testing::StartsWith("sf erase 4"))));
}

// -v shows each run.
TEST(ChangedPieces, VerboseRunsShowEachRun) {
    const Release release(changed(old_logic, {0x10000, 0x4FFFF, logic_size - 1}));
    Instrument instrument;
    ASSERT_EQ(
        instrument.run(instrument.output, {"--fast", "--only-changed", "-v"}, release.dir.path()),
        0);
    const std::vector<std::string> texts = plain_texts(instrument.output);
    EXPECT_THAT(texts, Contains("PL: 3 of 6 pieces differ"));
    EXPECT_THAT(texts, Contains("PL: piece 2: 0x10000 bytes at offset 0x10000"));
    EXPECT_THAT(texts, Contains("PL: pieces 5 to 6: 0x11234 bytes at offset 0x40000"));
}

}  // namespace

}  // namespace kelo2
