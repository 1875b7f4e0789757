// Updates with --recover against the fake boot loader in virtual time: the
// instrument is found wherever an interrupted update left it, and the update
// goes on as the usual one does from the version query on.

#include "base/debug.hpp"
#include "support/program_on_fake.hpp"
#include "support/release_dir.hpp"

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
void switched_loadx(VirtualInstrument& instrument) {
    type(instrument, "loadx 10000000 3000000\r");
    type(instrument, "\r", 3000000);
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
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(loader.flash().at(release_binaries()[i].flash) == release.images[i]);
    }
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
                     switched_loadx,
                     {"--baud", "3000000"},
                     "Found the boot loader's console after a transfer at 3000000 bps"},
        RecoveryCase{"InsideTheReceiverAtAnotherRate",
                     switched_loadx,
                     {},
                     "Found the boot loader's console after a transfer at 3000000 bps"},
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
         "update it without a power cycle."},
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

}  // namespace

}  // namespace kelo2
