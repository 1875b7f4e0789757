/*
 * Tests what an update does before it talks to an instrument: the check of image sizes and flash
 * offsets, the statistics printed at each verbosity, and the order of banner, check and opening
 * the port. The first tests call the check directly through CheckedApps; the last ones run a whole
 * update whose connection factory notes the attempt and then throws. Each test builds its own data
 * directory and captures the output, so both the failure and the lines printed before it can be
 * compared.
 */
#include "base/debug.hpp"
#include "support/fake_output.hpp"
#include "support/one_instrument.hpp"
#include "support/temp_dir.hpp"
#include "update/apps.hpp"
#include "update/image_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

namespace fs = std::filesystem;

// In hex these three sizes are 0x108048, 0x3F048 and 0x76FBBC, the form in which all_stats expects
// them.
constexpr std::uint64_t cpu0_release = 1'081'416;
constexpr std::uint64_t cpu1_release = 258'120;
constexpr std::uint64_t kelo2_release = 7'797'692;

// Image files in a fresh directory. They are sparse: the check only asks
// the file system for their sizes.
class DataDir {
public:
    void add(const std::string& filename, std::uint64_t size) const {
        // resize_file needs an existing file, so an empty one is written first and then extended
        // to size; even the 4 GiB case needs no data written by the test.
        const fs::path file = _dir.write(filename, "");
        fs::resize_file(file, size);
    }
    std::string path() const { return _dir.path().string(); }

private:
    TempDir _dir;
};

// The using declaration makes the inherited check public, so that tests can call it without
// running an update; the constructors are inherited unchanged.
class CheckedApps : public Apps {
public:
    using Apps::_sanity_check_apps;
    using Apps::Apps;
};

// One image set and what the check makes of it. flash and sizes are indexed by the table's rows
// (cpu0, cpu1, kelo2), so each needs an entry for every row.
struct LayoutCase {
    std::string name;
    // Per row of the table: its flash offset and its file's size, or no file.
    std::vector<std::uint64_t> flash;
    // No value means that the file is never created; 0 means that it exists and is empty. The
    // check treats the two differently.
    std::vector<std::optional<std::uint64_t>> sizes;
    // Empty when the check passes; "{dir}/" stands for the data directory and
    // the system's path separator ("\" on Windows).
    std::string error;
    // The kind of the Failure thrown, empty when the check passes.
    std::string kind;
    // The images whose "Binary:" line came before the end of the check.
    std::string printed;
};

// GoogleTest prints a failing parameter with this, so a failure shows the case's name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

// In table order, not flash order: kelo2 lies lowest. That leaves it 0xC00000 - 0x400000 =
// 0x800000 bytes up to cpu0, and cpu0 0xE00000 - 0xC00000 = 0x200000 bytes up to cpu1, the limits
// which the cases below touch and exceed by one byte.
const std::vector<std::uint64_t> release_flash{0xC00000, 0xE00000, 0x400000};
const std::vector<std::optional<std::uint64_t>> release_sizes{cpu0_release, cpu1_release,
                                                              kelo2_release};
const std::string all_three = "cpu0.bin cpu1.bin kelo2.bit.conv ";
const std::string aligned = "Flash offset has to be aligned on 132kiB (0x20000) boundaries.";

class FlashLayoutCheck : public testing::TestWithParam<LayoutCase> {};

TEST_P(FlashLayoutCheck, PassesOrNamesTheFirstBadImage) {
    const LayoutCase& c = GetParam();
    DataDir dir;
    Binaries table = release_binaries();
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].flash = c.flash[i];
        if (c.sizes[i]) {
            dir.add(table[i].filename, *c.sizes[i]);
        }
    }
    FakeOutput out;
    CheckedApps apps(out, table, {.data_dir = dir.path(), .fw_version = "1-2", .verbosity = 1});

    // Both stay empty when nothing is thrown, so the same comparisons also prove that a good
    // layout passes.
    std::string error;
    std::string kind;
    try {
        apps._sanity_check_apps();
    } catch (const Failure& e) {
        error = e.what();
        kind = e.kind();
    }
    std::string expected = c.error;
    // The 6 is the length of "{dir}/". Joining an empty name to the path adds the system's
    // separator at its end.
    if (const auto at = expected.find("{dir}/"); at != std::string::npos) {
        expected.replace(at, 6, (fs::path(dir.path()) / "").string());
    }
    EXPECT_EQ(error, expected);
    EXPECT_EQ(kind, c.kind);

    // At verbosity 1 the check prints just one "Binary: " line per image, so cutting that prefix
    // leaves the names: "Binary: cpu0.bin" becomes "cpu0.bin ". This shows how far the check came
    // before it failed.
    std::string printed;
    std::istringstream lines(out.text());
    for (std::string line; std::getline(lines, line);) {
        printed += line.substr(std::string("Binary: ").size()) + " ";
    }
    EXPECT_EQ(printed, c.printed);
}

// Ranges are half open: cpu0 with 0x200000 bytes ends at 0xE00000, where cpu1 begins, and passes;
// one byte more overlaps. An overlap is reported before a misalignment, so 0xC10000 for cpu1,
// which is both, gives the overlap. Near the boot loader, 0x120000 is aligned but overlaps,
// 0x130000 is only misaligned, and 0x140000 passes. An empty image passes at another's start or
// end but not inside it: 0xC20000 lies within cpu0, which ends at 0xD08048. When the logic image
// covers both others, cpu0 is named, being first in the table.
INSTANTIATE_TEST_SUITE_P(
    ImageSets, FlashLayoutCheck,
    testing::Values(
        LayoutCase{"ReleaseSizes", release_flash, release_sizes, "", "", all_three},
        LayoutCase{"IntoTheBootLoaderArea",
                   {0x120000, 0xE00000, 0x400000},
                   release_sizes,
                   "cpu0.bin overlaps with Bootloader etc.",
                   "ValueError",
                   "cpu0.bin "},
        LayoutCase{"TouchingTheBootLoaderAreaButMisaligned",
                   {0x130000, 0xE00000, 0x400000},
                   release_sizes,
                   aligned,
                   "ValueError",
                   "cpu0.bin "},
        LayoutCase{
            "LowestGoodOffset", {0x140000, 0xE00000, 0x400000}, release_sizes, "", "", all_three},
        LayoutCase{"Cpu0EndsWhereCpu1Begins",
                   release_flash,
                   {0x200000, cpu1_release, kelo2_release},
                   "",
                   "",
                   all_three},
        LayoutCase{"Cpu0OneByteIntoCpu1",
                   release_flash,
                   {0x200001, cpu1_release, kelo2_release},
                   "cpu1.bin overlaps with cpu0.bin",
                   "ValueError",
                   "cpu0.bin cpu1.bin "},
        LayoutCase{"LogicImageEndsWhereCpu0Begins",
                   release_flash,
                   {cpu0_release, cpu1_release, 0x800000},
                   "",
                   "",
                   all_three},
        LayoutCase{"LogicImageOneByteIntoCpu0",
                   release_flash,
                   {cpu0_release, cpu1_release, 0x800001},
                   "kelo2.bit.conv overlaps with cpu0.bin",
                   "ValueError",
                   all_three},
        LayoutCase{"LogicImagePastCpu1NamesCpu0First",
                   release_flash,
                   {cpu0_release, cpu1_release, 0xC00000},
                   "kelo2.bit.conv overlaps with cpu0.bin",
                   "ValueError",
                   all_three},
        LayoutCase{"Cpu1HasNoBound",
                   release_flash,
                   {cpu0_release, std::uint64_t{1} << 32, kelo2_release},
                   "",
                   "",
                   all_three},
        LayoutCase{"MisalignedOverlappingNothing",
                   {0xC00000, 0xE10000, 0x400000},
                   release_sizes,
                   aligned,
                   "ValueError",
                   "cpu0.bin cpu1.bin "},
        LayoutCase{"MisalignedAndOverlapping",
                   {0xC00000, 0xC10000, 0x400000},
                   release_sizes,
                   "cpu1.bin overlaps with cpu0.bin",
                   "ValueError",
                   "cpu0.bin cpu1.bin "},
        LayoutCase{"EmptyImageAtAnotherImagesStart",
                   {0xC00000, 0xC00000, 0x400000},
                   {cpu0_release, 0, kelo2_release},
                   "",
                   "",
                   all_three},
        LayoutCase{"EmptyImageAtAnotherImagesEnd",
                   {0xC00000, 0xC20000, 0x400000},
                   {0x20000, 0, kelo2_release},
                   "",
                   "",
                   all_three},
        LayoutCase{"EmptyImageInsideAnotherImage",
                   {0xC00000, 0xC20000, 0x400000},
                   {cpu0_release, 0, kelo2_release},
                   "cpu1.bin overlaps with cpu0.bin",
                   "ValueError",
                   "cpu0.bin cpu1.bin "},
        LayoutCase{"MissingCpu1",
                   release_flash,
                   {cpu0_release, std::nullopt, kelo2_release},
                   "[Errno 2] No such file or directory: '{dir}/cpu1.bin'",
                   "OSError",
                   "cpu0.bin "},
        LayoutCase{"MissingCpu0",
                   release_flash,
                   {std::nullopt, cpu1_release, kelo2_release},
                   "[Errno 2] No such file or directory: '{dir}/cpu0.bin'",
                   "OSError",
                   ""}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct StatsCase {
    unsigned verbosity;
    std::string lines;
};

class StatisticsLines : public testing::TestWithParam<StatsCase> {};

// The whole output is compared, so an extra line fails as surely as a missing one. Level 0 prints
// nothing, 1 the names, 2 also size and addresses; 3 adds nothing here.
TEST_P(StatisticsLines, OfTheReleaseImagesAtEachVerbosity) {
    DataDir dir;
    dir.add("cpu0.bin", cpu0_release);
    dir.add("cpu1.bin", cpu1_release);
    dir.add("kelo2.bit.conv", kelo2_release);
    FakeOutput out;
    CheckedApps apps(
        out, release_binaries(),
        {.data_dir = dir.path(), .fw_version = "1-2", .verbosity = GetParam().verbosity});

    apps._sanity_check_apps();
    EXPECT_EQ(out.text(), GetParam().lines);
}

// Numbers are upper-case hex without a prefix. Sizes are not padded, while offsets and addresses
// are filled up to seven digits: 0xC00000 becomes 0C00000, and cpu1's eight-digit address stays as
// it is.
const std::string all_stats =
    "Binary: cpu0.bin\n"
    "Size: 108048\n"
    "Flash offset: 0C00000\n"
    "DRAM address: 0001000\n"
    "Binary: cpu1.bin\n"
    "Size: 3F048\n"
    "Flash offset: 0E00000\n"
    "DRAM address: 10000000\n"
    "Binary: kelo2.bit.conv\n"
    "Size: 76FBBC\n"
    "Flash offset: 0400000\n"
    "DRAM address: 0001000\n";

INSTANTIATE_TEST_SUITE_P(
    Verbosity, StatisticsLines,
    testing::Values(StatsCase{0, ""},
                    StatsCase{1, "Binary: cpu0.bin\nBinary: cpu1.bin\nBinary: kelo2.bit.conv\n"},
                    StatsCase{2, all_stats}, StatsCase{3, all_stats}),
    [](const testing::TestParamInfo<StatsCase>& info) {
        // Test names may hold only letters, digits and underscores and must differ, so the level
        // is joined on directly: Verbosity0 to Verbosity3.
        return "Verbosity" + std::to_string(info.param.verbosity);
    });

TEST(StatisticsLines, SizeHasNoLeadingZerosAndLongOffsetsAreWrittenInFull) {
    DataDir dir;
    dir.add("big.bin", 0x5);
    // The DRAM address comes before the flash offset here. Both need more than 32 bits, so a value
    // cut to 32 bits would show in the output; the offset 0x100000000 is also a multiple of
    // 0x20000, so the alignment check lets it pass.
    const Binaries table{{"BIG", 0x123456789, 0x100000000, "big.bin"}};
    FakeOutput out;
    CheckedApps apps(out, table, {.data_dir = dir.path(), .fw_version = "1-2", .verbosity = 2});

    apps._sanity_check_apps();
    EXPECT_EQ(out.text(),
              "Binary: big.bin\nSize: 5\nFlash offset: 100000000\nDRAM address: 123456789\n");
}

// Before the port opens: the banner, the check, then the device. The factory
// stands for a port that cannot be opened, so nothing is sent.
struct Opened {
    std::vector<std::string> devices;
    std::vector<unsigned> verbosities;
};

// The factory keeps a reference to opened, which must outlive the Apps that holds it.
ConnectionFactory refusing_port(Opened& opened) {
    return [&opened](Output&, const std::string& device, unsigned verbosity,
                     Pace) -> std::unique_ptr<Connection> {
        // Noted before the throw, so that a test can tell a refused port from one never tried.
        opened.devices.push_back(device);
        opened.verbosities.push_back(verbosity);
        throw OsError("cannot open " + device);
    };
}

TEST(UpdateBeforeThePortOpens, UsesTheGivenDeviceWithoutSearching) {
    DataDir dir;
    dir.add("cpu0.bin", cpu0_release);
    dir.add("cpu1.bin", cpu1_release);
    dir.add("kelo2.bit.conv", kelo2_release);
    Opened opened;
    FakeOutput out;
    Apps apps(out, release_binaries(),
              {.data_dir = dir.path(),
               .fw_version = "1.4-2.7",
               .verbosity = 1,
               .connect = refusing_port(opened)});

    // All three images exist, so this OsError comes from the factory, after the check has printed
    // its lines.
    EXPECT_THROW(one_instrument(out, apps, "/dev/pts/7").update(false), OsError);
    EXPECT_EQ(out.text(),
              "Deploying firmware version 1.4-2.7\n"
              "Binary: cpu0.bin\nBinary: cpu1.bin\nBinary: kelo2.bit.conv\n");
    // One entry shows that the given name was passed on as it is, and that a refused port is not
    // tried again.
    EXPECT_EQ(opened.devices, std::vector<std::string>{"/dev/pts/7"});
    EXPECT_EQ(opened.verbosities, std::vector<unsigned>{1});
}

TEST(UpdateBeforeThePortOpens, AMissingImageStopsItBeforeThePortOpens) {
    DataDir dir;
    dir.add("cpu0.bin", cpu0_release);
    Opened opened;
    FakeOutput out;
    Apps apps(out, release_binaries(),
              {.data_dir = dir.path(), .fw_version = "unknown", .connect = refusing_port(opened)});

    EXPECT_THROW(one_instrument(out, apps, "/dev/pts/7").update(false), OsError);
    EXPECT_EQ(out.text(), "Deploying firmware version unknown\n");
    // A missing image and a refused port both throw OsError; only the empty list proves that the
    // check stopped the update first.
    EXPECT_TRUE(opened.devices.empty());
}

}  // namespace

}  // namespace kelo2
