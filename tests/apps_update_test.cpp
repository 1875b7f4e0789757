// A whole update of one instrument through Apps against the fake boot loader,
// in virtual time.

#include "base/debug.hpp"
#include "serial/latency_hint.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/one_instrument.hpp"
#include "update/apps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

// The program's side of an update: the boot loader on a virtual clock,
// reached under the device name "/dev/ttyKELO".
struct Instrument {
    // The loader works on the instrument's own virtual time, which the connections made below
    // share.
    Instrument() : loader(time) {}

    // The factory captures this, so the instrument must stay in place and outlive every connection
    // made from it.
    ConnectionFactory connection() {
        return [this](Output& output, const std::string& device, unsigned verbosity, Pace pace) {
            devices.push_back(device);
            // The port comes from the fake loader whatever name and speed are asked for. The
            // connection's clock runs on the loader's time, so waits on either side cost no real
            // time.
            return std::make_unique<Connection>(
                output, device, 921600, verbosity,
                [this](const std::string&, unsigned) { return loader.open(); },
                std::make_unique<VirtualClock>(time), pace);
        };
    }

    // Must stay declared before loader: members are built in this order, and loader is built from
    // it.
    VirtualTime time;
    FakeBootLoader loader;
    std::vector<std::string> devices;
};

class WholeUpdateThroughApps : public ::testing::Test {
protected:
    WholeUpdateThroughApps() {
        // The sizes end differently in the 1024-byte blocks of a transfer: 3000 is two whole
        // blocks and 952 bytes, 2048 exactly two blocks, and 1500 one block and 476 bytes.
        images = {write_image(dir, "cpu0.bin", 3000), write_image(dir, "cpu1.bin", 2048),
                  write_image(dir, "kelo2.bit.conv", 1500)};
    }

    TempDir dir;
    std::vector<Bytes> images;
    Instrument instrument;
};

// Checks one good run from both sides: the exact lines the user sees, then what the fake loader
// received, stored and was told to do.
TEST_F(WholeUpdateThroughApps, PrintsEveryLineInOrderAndProgramsEveryImage) {
    FakeOutput output;
    Apps apps(output, release_binaries(),
              {.data_dir = dir.path(),
               .fw_version = "1.4-2.7",
               .verbosity = 1,
               .connect = instrument.connection()});
    one_instrument(output, apps, "/dev/ttyKELO").update(false);

    EXPECT_THAT(
        plain_texts(output),
        ElementsAre("Deploying firmware version 1.4-2.7", "Binary: cpu0.bin", "Binary: cpu1.bin",
                    "Binary: kelo2.bit.conv", "Using serial device /dev/ttyKELO",
                    "Rebooting device...", "Uboot version 1.4.2", "Transfering APU0...",
                    "Upload done", "Erasing Flash...", "Writing Flash...", "Transfering APU1...",
                    "Upload done", "Erasing Flash...", "Writing Flash...", "Transfering PL...",
                    "Upload done", "Erasing Flash...", "Writing Flash...", "Number of updates: 8",
                    "Rebooting device"));
    const std::vector<std::string> lines = output_lines(output);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The banner and the three "Binary:" lines, indexes 0 to 3, are plain; from "Using serial
        // device" on, each line is stamped.
        EXPECT_EQ(has_stamp(lines[i]), i >= 4) << lines[i];
    }

    const FakeBootLoader& loader = instrument.loader;
    EXPECT_EQ(instrument.devices, std::vector<std::string>{"/dev/ttyKELO"});
    // An ASSERT, because the loop below indexes the loads and must not run past a shorter list.
    ASSERT_EQ(loader.loads().size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(release_binaries()[i].filename);
        EXPECT_EQ(loader.loads()[i].address, release_binaries()[i].dram);
        // Compared inside EXPECT_TRUE, so a mismatch doesn't print thousands of image bytes.
        EXPECT_TRUE(loader.flash().at(release_binaries()[i].flash) == images[i]);
    }
    // The same count as in the "Number of updates" line, here read from the saved environment.
    EXPECT_EQ(loader.saved_env().at("firmware_updates"), "8");
    EXPECT_EQ(loader.lines().back(), "reset");
    EXPECT_EQ(loader.resets(), 1);
    EXPECT_TRUE(loader.wire().closed);
}

TEST_F(WholeUpdateThroughApps, AFailureInTheSecondImageEndsItThere) {
    // Replaces the loader's answer to the second image's erase. It has the form of a finished
    // command, with the echo first and the prompt last, so only the word ERROR tells of the
    // failure.
    instrument.loader.faults.boot_loader.replies["sf erase $apu1_off"] =
        "sf erase $apu1_off +$apu1_len\r\nSF: 4096 bytes @ 0xe00000 Erased: ERROR\r\n=> ";
    FakeOutput output;
    Apps apps(
        output, release_binaries(),
        {.data_dir = dir.path(), .fw_version = "1.4-2.7", .connect = instrument.connection()});

    EXPECT_THROW_MSG_THAT(one_instrument(output, apps, "/dev/ttyKELO").update(false), RuntimeError,
                          StartsWith("Erase flash failed: b'sf erase $apu1_off +$apu1_len"));

    const FakeBootLoader& loader = instrument.loader;
    ASSERT_EQ(loader.loads().size(), 2U);  // kelo2.bit.conv was never transferred
    EXPECT_EQ(loader.lines().back(), "sf erase $apu1_off +$apu1_len");
    // The erase is the last thing on the wire: after the failure no further command is sent, not
    // even a reset.
    EXPECT_EQ(loader.wire().writes.back(), "sf erase $apu1_off +$apu1_len\r");
    EXPECT_EQ(loader.flash().count(release_binaries()[1].flash), 0U);
    // The update count is saved only by a run that gets through all images, so a failed one leaves
    // no trace in the environment.
    EXPECT_TRUE(loader.saved_env().empty());
    EXPECT_EQ(loader.resets(), 0);
    EXPECT_FALSE(loader.wire().closed);
    EXPECT_EQ(plain_texts(output).back(), "Erasing Flash...");
}

// The latency-timer hint: at verbosity 1 and above, one plain line right
// after the log line that names the device, once per update or comparison.
struct HintCase {
    // compare chooses between a comparison and an update; shown tells whether the hint is
    // expected.
    std::string name;
    unsigned verbosity;
    bool compare;
    bool shown;
};

std::ostream& operator<<(std::ostream& out, const HintCase& c) { return out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the fixture's own.
class LatencyHintInARun : public WholeUpdateThroughApps,
                          public ::testing::WithParamInterface<HintCase> {};

TEST_P(LatencyHintInARun, FollowsTheDeviceLineAtVerbosityOneAndAbove) {
    const HintCase& c = GetParam();
    std::vector<std::string> looked_up;
    FakeOutput output;
    Apps apps(output, release_binaries(),
              {.data_dir = dir.path(),
               .fw_version = "1.4-2.7",
               .verbosity = c.verbosity,
               .connect = instrument.connection(),
               .latency_timer = [&looked_up](const std::string& device) {
                   looked_up.push_back(device);
                   // Stands in for the system's latency timer, so the result doesn't depend on the
                   // machine running the test.
                   return std::optional<unsigned>(16);
               }});
    FleetUpdate run = one_instrument(output, apps, "/dev/ttyKELO");
    if (c.compare) {
        run.compare();
    } else {
        run.update(false);
    }

    // Dereferenced without a check: the value 16 at this speed has to be one that yields a hint.
    // It must match the value returned above and the speed in Instrument::connection.
    const std::string hint = *latency_hint("/dev/ttyKELO", 16, 921600);
    const std::vector<std::string> lines = output_lines(output);
    // Found by its ending, since a stamp stands before the text.
    const auto device_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with(": Using serial device /dev/ttyKELO");
    });
    // The line after this one is read below, so the test must stop here when the device line is
    // missing.
    ASSERT_NE(device_line, lines.end());
    // Counted over the whole output, so a hint repeated for each image would fail, as would one at
    // verbosity 0.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), hint), c.shown ? 1 : 0);
    if (c.shown) {
        EXPECT_EQ(*(device_line + 1), hint);
        // One lookup for the whole run, with the device's own name. The quiet cases leave open
        // whether a lookup takes place.
        EXPECT_EQ(looked_up, std::vector<std::string>{"/dev/ttyKELO"});
    }
}

// Covers both sides of the threshold for updates and comparisons alike, 0 without the hint and 1
// with it; 3 shows that higher levels keep it.
INSTANTIATE_TEST_SUITE_P(Verbosities, LatencyHintInARun,
                         ::testing::Values(HintCase{"UpdateQuiet", 0, false, false},
                                           HintCase{"UpdateVerbose", 1, false, true},
                                           HintCase{"UpdateMoreVerbose", 3, false, true},
                                           HintCase{"CompareQuiet", 0, true, false},
                                           HintCase{"CompareVerbose", 1, true, true}),
                         [](const ::testing::TestParamInfo<HintCase>& info) {
                             return info.param.name;
                         });

}  // namespace

}  // namespace kelo2
