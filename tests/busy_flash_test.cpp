// Whole runs of the program with images of the shipped release's sizes,
// against a boot loader whose flash takes its time and whose console reads
// nothing while it works: the update must run each flash command once and
// lose no line in the boot loader's receive FIFO, at both paces.

#include "support/program_on_fake.hpp"
#include "support/release_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

struct BusyFlashCase {
    const char* name;
    std::vector<std::string> options;
    std::uint64_t flash_bytes_per_s;
};

void PrintTo(const BusyFlashCase& c, std::ostream* out) { *out << c.name; }

class BusyFlash : public ::testing::TestWithParam<BusyFlashCase> {};

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST_P(BusyFlash, UpdatesRunningEachFlashCommandOnce) {
    const BusyFlashCase& c = GetParam();
    const ReleaseDir release(shipped_release_sizes);
    VirtualInstrument instrument;
    FakeBootLoader& loader = instrument.loader;
    loader.flash_bytes_per_s = c.flash_bytes_per_s;
    FakeOutput output;

    EXPECT_EQ(instrument.run(output, c.options, release.path()), 0) << output.text();
    const bool verify =
        std::find(c.options.begin(), c.options.end(), "--verify") != c.options.end();
    EXPECT_EQ(count_starting(loader.lines(), "sf erase "), 3u);
    EXPECT_EQ(count_starting(loader.lines(), "sf write "), 3u);
    EXPECT_EQ(count_starting(loader.lines(), "sf read "), verify ? 3u : 0u);
    EXPECT_EQ(loader.lost_bytes(), 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(loader.flash().at(release_binaries()[i].flash) == release.images[i])
            << release_binaries()[i].prefix;
    }
    EXPECT_EQ(loader.saved_env().at("firmware_updates"), "8");
    EXPECT_EQ(loader.saved_env().at("bootcmd"), "run boot_full");
    EXPECT_EQ(loader.saved_env().at("pl_len"), "76FBBC");
    EXPECT_EQ(loader.resets(), 1);

    // The comparison afterwards finds every image in place.
    FakeOutput compared;
    EXPECT_EQ(instrument.run(compared, {"--compare"}, release.path()), 0) << compared.text();
    EXPECT_EQ(loader.lost_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ShippedRelease, BusyFlash,
    ::testing::Values(BusyFlashCase{"Steady", {}, 1000000},
                      BusyFlashCase{"Fast", {"--fast"}, 1000000},
                      BusyFlashCase{"SteadyVerified", {"--verify"}, 1000000},
                      BusyFlashCase{"FastVerified", {"--fast", "--verify"}, 1000000},
                      BusyFlashCase{"SteadyQuickFlash", {}, 4000000},
                      BusyFlashCase{"FastQuickFlash", {"--fast"}, 4000000},
                      BusyFlashCase{"FastVerifiedQuickFlash", {"--fast", "--verify"}, 4000000}),
    [](const auto& info) { return std::string(info.param.name); });

// The test boot loader itself, which every test of the dialogue talks to: it
// must be as busy as the real one for the tests above to mean anything.
TEST(BusyBootLoader, RepeatsAWriteOnTheEmptyLineOfCrLfAndReadsNothingMeanwhile) {
    VirtualTime time;
    FakeBootLoader loader(time);
    const auto port = loader.open();
    port->write("sf write 1000 C00000 F4240\r\n");  // 1,000,000 bytes: a second
    time.now = 0.5;
    port->write("printenv tavrin_ver\r");

    const Bytes seen = port->read(9999, std::chrono::seconds(5));

    EXPECT_EQ(seen,
              "sf write 1000 C00000 F4240\r\ndevice 0 offset 0xc00000, size 0xf4240\r\n"
              "SF: 1000000 bytes @ 0xc00000 Written: OK\r\n=> "
              "\r\ndevice 0 offset 0xc00000, size 0xf4240\r\n"
              "SF: 1000000 bytes @ 0xc00000 Written: OK\r\n=> "
              "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    ASSERT_EQ(loader.line_times().size(), 2u);
    EXPECT_DOUBLE_EQ(loader.line_times()[1], 2.0);  // read after both writes
}

TEST(BusyBootLoader, KeepsSixtyFourBytesSentWhileItWorksAndLosesTheRest) {
    VirtualTime time;
    FakeBootLoader loader(time);
    const auto port = loader.open();
    // A write: an erase would read a byte of them before each of its blocks.
    port->write("sf write 1000 0 100000\r");  // 1 MiB: about a second
    time.now = 0.1;
    const std::string line = "setenv a 12345\r";    // 15 bytes
    port->write(line + line + line + line + line);  // 75 bytes: the fifth line is cut

    port->read(9999, std::chrono::seconds(3));

    EXPECT_EQ(loader.lost_bytes(), 11u);
    EXPECT_EQ(loader.lines().size(), 5u);  // the write, four whole lines ...
    EXPECT_EQ(loader.lines().back(), "setenv a 12345");
    port->write("\r");  // ... and the cut one's first four bytes, ended here
    EXPECT_EQ(loader.lines().size(), 6u);
    EXPECT_EQ(loader.lines().back(), "sete");
}

}  // namespace

}  // namespace kelo2
