// Updates with --recover against the fake boot loader in virtual time: the
// instrument is found wherever an interrupted update left it, and the update
// goes on as the usual one does from the version query on.

#include "base/debug.hpp"
#include "support/program_on_fake.hpp"
#include "support/release_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

constexpr char can = 0x18;
constexpr char stx = 0x02;

const std::string power_cycle_line =
    "Switch the instrument off, then on again; waiting for it to start (Ctrl-C ends the wait)...";

// What an earlier, cut-off run left the instrument doing, typed on its port.
using Leave = std::function<void(VirtualInstrument&)>;

// Types keys at the instrument's console at a line rate, and lets it answer
// for a second. The port is left at the console's rate, where the program
// opens it.
void type(VirtualInstrument& instrument, const Bytes& keys, unsigned baud = 921600) {
    const auto port = instrument.loader.open();
    port->set_baud_rate(baud);
    port->write(keys);
    port->read(99999, std::chrono::seconds(1));
    port->set_baud_rate(921600);
}

// A loadx at a rate of its own, its switch to that rate done.
void switched_loadx(VirtualInstrument& instrument, unsigned baud = 3000000) {
    type(instrument, fmt::format("loadx 10000000 {}\r", baud));
    type(instrument, "\r", baud);
}

// Each image of the release in its flash region.
void expect_release_in_flash(const FakeBootLoader& loader, const ReleaseDir& release) {
    for (std::size_t i = 0; i < release.images.size(); ++i) {
        EXPECT_TRUE(loader.flash().at(release_binaries()[i].flash) == release.images[i])
            << release_binaries()[i].prefix;
    }
}

struct RecoveryCase {
    const char* name;
    Leave leave;
    std::vector<std::string> options;
    std::string found;  // the line that tells where the instrument was found
};

void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }

class Recovery : public ::testing::TestWithParam<RecoveryCase> {};

// The lines of a plain update from the version query on.
std::vector<std::string> update_from_version_query(const ReleaseDir& release,
                                                   const std::vector<std::string>& options) {
    VirtualInstrument plain;
    FakeOutput output;
    EXPECT_EQ(plain.run(output, options, release.path()), 0);
    std::vector<std::string> lines = plain.loader.lines();
    lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "printenv tavrin_ver"));
    return lines;
}

TEST_P(Recovery, FindsTheInstrumentAndUpdatesItWithoutAPowerCycle) {
    const RecoveryCase& c = GetParam();
    const ReleaseDir release;
    VirtualInstrument instrument;
    c.leave(instrument);
    FakeOutput output;
    std::vector<std::string> options = c.options;
    options.push_back("--recover");

    ASSERT_EQ(instrument.run(output, options, release.path()), 0) << output.text();

    const FakeBootLoader& loader = instrument.loader;
    expect_release_in_flash(loader, release);
    EXPECT_EQ(loader.saved_env().at("firmware_updates"), "8");
    const std::vector<std::string> texts = plain_texts(output);
    const auto looking = std::find(texts.begin(), texts.end(), "Looking for the instrument...");
    ASSERT_NE(looking, texts.end());
    EXPECT_EQ(*(looking + 1), c.found) << output.text();
    EXPECT_EQ(*(looking + 2), "Uboot version 1.4.2");
    EXPECT_THAT(texts, Not(Contains(power_cycle_line)));
    // After the search, the usual update from the version query on.
    const std::vector<std::string> usual = update_from_version_query(release, c.options);
    const std::vector<std::string>& lines = loader.lines();
    ASSERT_GE(lines.size(), usual.size());
    EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(usual.size()),
                                         lines.end()),
                ElementsAreArray(usual));
}

const std::string at_console = "Found the boot loader's console";

INSTANTIATE_TEST_SUITE_P(
    WhereverItWasLeft, Recovery,
    ::testing::Values(
        RecoveryCase{"AtThePrompt", [](VirtualInstrument&) {}, {}, at_console},
        RecoveryCase{"AtThePromptFast", [](VirtualInstrument&) {}, {"--fast"}, at_console},
        RecoveryCase{"HalfwayThroughALine",
                     [](VirtualInstrument& i) { type(i, "sf erase $pl_of"); },
                     {},
                     at_console},
        RecoveryCase{"InsideTheReceiver",
                     [](VirtualInstrument& i) { type(i, "loadx 10000000\r"); },
                     {},
                     at_console},
        RecoveryCase{"InsideABlock",
                     [](VirtualInstrument& i) {
                         type(i, "loadx 10000000\r");
                         type(i, Bytes{stx, 1, static_cast<char>(0xFE)} + Bytes(300, 'x'));
                     },
                     {"--verify"},
                     at_console},
        RecoveryCase{"InsideTheReceiverAtTheTransfersRate",
                     [](VirtualInstrument& i) { switched_loadx(i); },
                     {"--baud", "3000000"},
                     "Found the boot loader's console after a transfer at 3000000 bps"},
        RecoveryCase{"InsideTheReceiverAtAnotherRate",
                     [](VirtualInstrument& i) { switched_loadx(i); },
                     {},
                     "Found the boot loader's console after a transfer at 3000000 bps"},
        // Rates that the port cannot set are passed over.
        RecoveryCase{"InsideTheReceiverAtARateAfterRefusedOnes",
                     [](VirtualInstrument& i) {
                         switched_loadx(i, 6000000);
                         i.loader.refused_rates = {3000000, 12000000};
                     },
                     {},
                     "Found the boot loader's console after a transfer at 6000000 bps"},
        RecoveryCase{"WaitingForTheEscape",
                     [](VirtualInstrument& i) {
                         switched_loadx(i);
                         type(i, Bytes(3, can), 3000000);
                     },
                     {"--fast"},
                     at_console},
        RecoveryCase{"InItsApplication",
                     [](VirtualInstrument& i) { i.loader.starts_in_application = true; },
                     {},
                     "Stopped the instrument in its boot loader"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure tells the user what to do next: --recover.
TEST(RecoveryHint, FollowsAnUnansweredVersionQueryAndAFailureInTheBootLoader) {
    const ReleaseDir release;
    struct Row {
        const char* name;
        std::function<void(FakeBootLoader&)> fault;
        std::string message_start;
        std::string hint;
    };
    const std::vector<Row> rows{
        {"silent", [](FakeBootLoader& l) { l.faults.silent = true; },
         "Did not get any response from serial device.",
         "Hint: if an update was cut off or the instrument's firmware does not start, run the "
         "same command with --recover: it finds the instrument wherever it was left, and asks "
         "for a power cycle when one is needed."},
        {"erase", [](FakeBootLoader& l) {
             l.faults.boot_loader.replies["sf erase"] = "Erase failed\r\n=> ";
         },
         "Unknown status of erase flash operation:",
         "Hint: the instrument waits in its boot loader; run the same command with --recover to "
         "update it."},
        {"no version", [](FakeBootLoader& l) { l.erase_env("tavrin_ver"); },
         "Did not find version info in response", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualInstrument instrument;
        row.fault(instrument.loader);
        FakeOutput output;
        try {
            instrument.run(output, {}, release.path());
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_THAT(failure.what(), ::testing::StartsWith(row.message_start));
            EXPECT_EQ(failure.hint(), row.hint);
        }
    }
}

// The moments of a whole update at which to cut the power: just before each
// line that the boot loader takes, and halfway to the next (inside what the
// line started: a transfer, an erase, a write, the saving of the environment).
std::vector<double> cut_points(const ReleaseDir& release, const std::vector<std::string>& options) {
    VirtualInstrument whole;
    FakeOutput output;
    EXPECT_EQ(whole.run(output, options, release.path()), 0);
    const std::vector<double> times = whole.loader.line_times();
    std::vector<double> cuts;
    for (std::size_t i = 0; i < times.size(); ++i) {
        cuts.push_back(times[i] - 0.0005);
        cuts.push_back(i + 1 < times.size() ? (times[i] + times[i + 1]) / 2 : times[i] + 0.5);
    }
    return cuts;
}

struct PowerCase {
    const char* name;
    std::function<void(kelo2sim::InstrumentFaults&)> boot_chain;
    std::vector<std::string> options;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.name; }

class PowerCut : public ::testing::TestWithParam<PowerCase> {};

// Wherever the power fails, --recover with a power cycle installs the release
// and counts one update more than the environment last saved.
TEST_P(PowerCut, AnywhereInAnUpdateIsRecoveredWithAPowerCycle) {
    const PowerCase& c = GetParam();
    const ReleaseDir release;
    const std::vector<double> cuts = cut_points(release, c.options);
    ASSERT_GT(cuts.size(), 50U);
    for (const double cut : cuts) {
        SCOPED_TRACE(::testing::Message() << "power cut at " << cut << " s");
        VirtualInstrument instrument;
        c.boot_chain(instrument.loader.faults);
        instrument.loader.power_fails_at(cut);
        FakeOutput cut_off;
        try {
            // Cut after its last line, the update itself ends well.
            instrument.run(cut_off, c.options, release.path());
        } catch (const Failure&) {
            // ends the run, as the entry point reports it
        }
        const auto saved = instrument.loader.saved_env();
        const int expected =
            (saved.empty() ? 7 : std::stoi(saved.at("firmware_updates"))) + 1;

        // The person switches the instrument on again a minute later.
        instrument.loader.power_returns_at(instrument.time.now + 60);
        FakeOutput output;
        std::vector<std::string> options = c.options;
        options.push_back("--recover");
        ASSERT_EQ(instrument.run(output, options, release.path()), 0) << output.text();

        const FakeBootLoader& loader = instrument.loader;
        expect_release_in_flash(loader, release);
        EXPECT_TRUE(loader.torn().empty());
        EXPECT_EQ(loader.saved_env().at("firmware_updates"), std::to_string(expected));
        EXPECT_EQ(loader.saved_env().at("bootcmd"), "run boot_full");
        const std::vector<std::string> texts = plain_texts(output);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), power_cycle_line), 1);
        EXPECT_THAT(texts, Contains("Stopped the instrument in its boot loader"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, PowerCut,
    ::testing::Values(PowerCase{"KeyedAutobootSilentWhenTorn", [](auto&) {}, {}},
                      PowerCase{"CountdownPromptWhenTorn",
                                [](kelo2sim::InstrumentFaults& f) {
                                    f.autoboot = kelo2sim::Autoboot::any_key;
                                    f.torn_images = kelo2sim::TornImages::prompt;
                                },
                                {"--fast"}},
                      PowerCase{"KeyedAutobootFasterTransfers",
                                [](auto&) {},
                                {"--baud", "3000000", "--verify"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A rate that the line cannot carry leaves the boot loader waiting at it,
// out of reach: --recover without --baud asks for the power cycle, which the
// person makes (off, then on) while the program waits.
TEST(RecoveryAfterAFailedRate, AsksForThePowerCycleAndInstallsTheRelease) {
    const ReleaseDir release;
    VirtualInstrument instrument;
    instrument.loader.faults.switched_rate_error = 0.05;
    FakeOutput failed;
    try {
        instrument.run(failed, {"--baud", "3000000"}, release.path());
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_THAT(failure.what(), ::testing::HasSubstr("did not answer at 3000000 bps"));
        EXPECT_THAT(failure.hint(), ::testing::HasSubstr("--recover without --baud"));
    }
    instrument.loader.power_fails_at(instrument.time.now + 40);
    instrument.loader.power_returns_at(instrument.time.now + 45);
    FakeOutput output;

    ASSERT_EQ(instrument.run(output, {"--recover"}, release.path()), 0) << output.text();

    const std::vector<std::string> texts = plain_texts(output);
    EXPECT_THAT(texts, Contains(power_cycle_line));
    EXPECT_THAT(texts, Contains("Stopped the instrument in its boot loader"));
    expect_release_in_flash(instrument.loader, release);
    EXPECT_EQ(instrument.loader.saved_env().at("firmware_updates"), "8");
}

}  // namespace

}  // namespace kelo2
