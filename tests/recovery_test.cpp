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
#include <cmath>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

namespace {

constexpr char can = 0x18;
constexpr char stx = 0x02;

// Each VirtualInstrument's port.
const std::string power_cycle_line =
    "Switch the instrument off, then on again; waiting for it to start on /dev/ttyKELO (Ctrl-C "
    "ends the wait)...";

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
        // Two seconds after its last request the receiver throws away all
        // that comes, the search's cancels too, until the line is quiet.
        RecoveryCase{"InsideTheReceiverThrowingInputAway",
                     [](VirtualInstrument& i) {
                         type(i, "loadx 10000000\r");
                         type(i, "");
                     },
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
        RecoveryCase{"InsideTheReceiverAtTheLastRate",
                     [](VirtualInstrument& i) { switched_loadx(i, 1000000); },
                     {},
                     "Found the boot loader's console after a transfer at 1000000 bps"},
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

// The hints after a failure once the boot loader had answered: by what the
// line last did, a whole reply (even a wrong one), or none.
const std::string answered_hint =
    "Hint: the boot loader answered last, so the instrument waits in it; run the same command "
    "with --recover to update it.";
const std::string silent_hint =
    "Hint: the instrument stopped answering: it may be off, or its cable out; once it is on and "
    "connected, run the same command with --recover, which asks for a power cycle when one is "
    "needed.";
// At the fast pace the same command is to be run at the default one.
const std::string silent_hint_fast =
    "Hint: the instrument stopped answering: it may be off, or its cable out; once it is on and "
    "connected, run the same command with --recover and without --fast, which asks for a power "
    "cycle when one is needed.";

// A failure tells the user what to do next: --recover, and whether the
// instrument answered last.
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
        {"erase without its status",
         [](FakeBootLoader& l) {
             l.faults.boot_loader.replies["sf erase"] = "Erase failed\r\n=> ";
         },
         "Unknown status of erase flash operation:", answered_hint},
        {"write that fails",
         [](FakeBootLoader& l) { l.faults.boot_loader.write_status = "ERROR -5"; },
         "Writing flash failed:", answered_hint},
        {"transfer refused",
         [](FakeBootLoader& l) {
             l.faults.boot_loader.xmodem.refuse_block = 2;
             l.faults.boot_loader.xmodem.refuse_count = 100;
         },
         "Upload ", answered_hint},
        {"erase that never answers",
         [](FakeBootLoader& l) { l.faults.boot_loader.replies["sf erase"] = ""; },
         "Unknown status of erase flash operation: b''", silent_hint},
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

// The counter that the next whole update must leave: one more than the value
// last saved (7 before any save).
int next_counter(const FakeBootLoader& loader) {
    const auto saved = loader.saved_env();
    return (saved.empty() ? 7 : std::stoi(saved.at("firmware_updates"))) + 1;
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

// A power cut anywhere after the boot loader answered: whatever failed, the
// hint says that the instrument stopped answering, not that it waits in
// its boot loader.
TEST(RecoveryHint, AfterAPowerCutSaysThatTheInstrumentStoppedAnswering) {
    const ReleaseDir release;
    for (const auto& options : {std::vector<std::string>{}, {"--fast", "--verify"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        int hinted = 0;
        for (const double cut : cut_points(release, options)) {
            SCOPED_TRACE(::testing::Message() << "power cut at " << cut << " s");
            VirtualInstrument instrument;
            instrument.loader.power_fails_at(cut);
            FakeOutput output;
            try {
                instrument.run(output, options, release.path());
            } catch (const Failure& failure) {
                if (failure.hint().starts_with("Hint: if an update was cut off")) {
                    continue;  // before the boot loader answered
                }
                EXPECT_EQ(failure.hint(), options.empty() ? silent_hint : silent_hint_fast)
                    << failure.what();
                ++hinted;
            }
        }
        EXPECT_GT(hinted, 20);
    }
}

struct PowerCase {
    const char* name;
    std::function<void(kelo2sim::InstrumentFaults&)> boot_chain;
    std::vector<std::string> options;
    bool compressible_release = false;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.name; }

class PowerCut : public ::testing::TestWithParam<PowerCase> {};

// Wherever the power fails, --recover with a power cycle installs the release
// and counts one update more than the environment last saved.
TEST_P(PowerCut, AnywhereInAnUpdateIsRecoveredWithAPowerCycle) {
    const PowerCase& c = GetParam();
    const ReleaseDir release({3000, 2048, 1500}, c.compressible_release);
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
        const int expected = next_counter(instrument.loader);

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
    ::testing::Values(
        PowerCase{"KeyedAutobootSilentWhenTorn", [](auto&) {}, {}},
        PowerCase{"CountdownPromptWhenTorn",
                  [](kelo2sim::InstrumentFaults& f) {
                      f.autoboot = kelo2sim::Autoboot::any_key;
                      f.torn_images = kelo2sim::TornImages::prompt;
                  },
                  {"--fast"}},
        PowerCase{"KeyedAutobootFasterTransfers", [](auto&) {}, {"--baud", "3000000", "--verify"}},
        // Inside a compressed image's transfer, its unzip or its check.
        PowerCase{"KeyedAutobootCompressedTransfers", [](auto&) {}, {"--fast", "--compress"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the power has failed at cut seconds (or now, when a run ended
// before), it stays off. Gives the counter that the next whole update must
// leave: one more than the value last saved.
int left_off(VirtualInstrument& instrument, double cut) {
    instrument.time.now = std::max(instrument.time.now, cut) + 1;
    instrument.loader.power_off();
    return next_counter(instrument.loader);
}

// Runs an update that the power cuts at cut seconds, or that ends before;
// then the power is off. Gives the counter that the next whole update must
// leave: one more than the value last saved.
int cut_off(VirtualInstrument& instrument, double cut, const ReleaseDir& release,
            const std::vector<std::string>& options) {
    instrument.loader.power_fails_at(cut);
    FakeOutput output;
    try {
        instrument.run(output, options, release.path());
    } catch (const Failure&) {
        // ends the run, as the entry point reports it
    }
    return left_off(instrument, cut);
}

// Starts --recover with the instrument off and switches it on on_after
// seconds later. Gives the program's status; a program still waiting ten
// minutes later fails the test.
int recover_from_off(VirtualInstrument& instrument, double on_after, const ReleaseDir& release,
                     std::vector<std::string> options, FakeOutput& output) {
    const double start = instrument.time.now;
    instrument.loader.power_returns_at(start + on_after);
    instrument.loader.gives_up_at = start + 600;
    options.push_back("--recover");
    try {
        return instrument.run(output, options, release.path());
    } catch (const std::logic_error& stuck) {
        ADD_FAILURE() << stuck.what() << "\n" << output.text();
        return -1;
    }
}

// The same, with the power failing again cut_after seconds after the start:
// the program fails, or waits for the instrument until it is stopped. Gives
// the counter that the next whole update must leave.
int recovery_cut_off(VirtualInstrument& instrument, double on_after, double cut_after,
                     const ReleaseDir& release, std::vector<std::string> options) {
    const double start = instrument.time.now;
    instrument.loader.power_returns_at(start + on_after);
    instrument.loader.power_fails_at(start + cut_after);
    instrument.loader.gives_up_at = start + cut_after + 60;
    options.push_back("--recover");
    FakeOutput output;
    try {
        instrument.run(output, options, release.path());
    } catch (const Failure&) {
        // ends the run, as the entry point reports it
    } catch (const std::logic_error&) {
        // the program waits for the instrument, as after any cut
    }
    instrument.loader.gives_up_at.reset();
    return left_off(instrument, start + cut_after);
}

// How many times the power came on.
long power_ons(const FakeBootLoader& loader) {
    const auto events = loader.power_events();
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first; });
}

// One power-on is enough: from a power cut anywhere in an update, --recover
// started with the instrument off, and the instrument switched on at any
// tenth of a second of the first 20 s (before the search, during it at any
// rate, at the request for the power cycle, later), that boot is halted and
// the release installed. First-stage windows of 1, 2 and 4 s, U-Boot loaded
// in half a second, its autoboot of either kind (3 s), each pace and a
// transfer rate of its own.
// Every fifth recovery is itself cut by the power, in its search, its
// transfers or its writes, and the next --recover, again from off, installs
// the release. The cut points take turns over the power-on times.
class OnePowerOn : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OnePowerOn, HaltsTheBootWheneverTheInstrumentIsSwitchedOnAndInstallsTheRelease) {
    using kelo2sim::Autoboot;
    const ReleaseDir release;
    const std::vector<std::string>& options = GetParam();
    const std::vector<double> cuts = cut_points(release, options);
    // The recovery's own update lasts about as long as a whole update.
    const double update_s = cuts.back();
    for (const int window_s : {1, 2, 4}) {
        for (const Autoboot autoboot : {Autoboot::stop_string, Autoboot::any_key}) {
            for (int tenth = 0; tenth < 200; ++tenth) {
                const double on_after = tenth / 10.0;
                const double cut = cuts[static_cast<std::size_t>(tenth) % cuts.size()];
                SCOPED_TRACE(::testing::Message()
                             << "options " << ::testing::PrintToString(options) << ", window "
                             << window_s << " s, autoboot "
                             << (autoboot == Autoboot::any_key ? "countdown" : "keyed")
                             << ", cut at " << cut << " s, on after " << on_after << " s");
                VirtualInstrument instrument;
                kelo2sim::InstrumentFaults& faults = instrument.loader.faults;
                faults.first_stage_window = kelo2sim::Millis(window_s * 1000);
                faults.autoboot = autoboot;
                faults.autoboot_delay = kelo2sim::Millis(3000);
                faults.uboot_load_time = kelo2sim::Millis(500);
                int expected = cut_off(instrument, cut, release, options);
                const long ons_before = power_ons(instrument.loader);

                if (tenth % 5 == 0) {
                    // A second cut, somewhere in this recovery once it is on.
                    const double second = on_after + 0.5 + std::fmod(tenth * 0.618, 1.0) * update_s;
                    expected = recovery_cut_off(instrument, on_after, second, release, options);
                }
                FakeOutput output;
                ASSERT_EQ(recover_from_off(instrument, on_after, release, options, output), 0)
                    << output.text();

                const FakeBootLoader& loader = instrument.loader;
                EXPECT_EQ(power_ons(loader) - ons_before, tenth % 5 == 0 ? 2 : 1);
                EXPECT_THAT(plain_texts(output),
                            Contains("Stopped the instrument in its boot loader"));
                expect_release_in_flash(loader, release);
                EXPECT_TRUE(loader.torn().empty());
                EXPECT_EQ(loader.saved_env().at("firmware_updates"), std::to_string(expected));
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

const char* const pace_names[] = {"Steady", "Fast", "OwnTransferRate"};

INSTANTIATE_TEST_SUITE_P(EachPace, OnePowerOn,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--fast"},
                                           std::vector<std::string>{"--baud", "3000000"}),
                         [](const auto& info) { return pace_names[info.index]; });

// The program's output, and the virtual time at which each log line came.
class TimedOutput : public FakeOutput {
public:
    explicit TimedOutput(const VirtualTime& time) : _time(time) {}
    void log_line(const std::string& time_of_day, const std::string& text) override {
        times.emplace_back(text, _time.now);
        FakeOutput::log_line(time_of_day, text);
    }
    // When the first line of that text came.
    double time_of(const std::string& text) const {
        const auto found = std::find_if(times.begin(), times.end(),
                                        [&](const auto& line) { return line.first == text; });
        return found == times.end() ? -1 : found->second;
    }
    std::vector<std::pair<std::string, double>> times;

private:
    const VirtualTime& _time;
};

// Runs --recover with options for an instrument that stays off, until the
// fake ends the wait without a time limit at gives_up_at seconds.
void recover_while_off(VirtualInstrument& instrument, Output& output, const ReleaseDir& release,
                       std::vector<std::string> options, double gives_up_at) {
    instrument.loader.starts_powered_off = true;
    instrument.loader.gives_up_at = gives_up_at;
    options.push_back("--recover");
    EXPECT_THROW(instrument.run(output, options, release.path()), std::logic_error);
}

// When nothing answers at all, the request for the power cycle comes within
// 7 s of the search's start, whatever the transfer rate; then the program
// waits for the instrument without a time limit.
TEST(SilentInstrument, IsAskedForThePowerCycleWithinSevenSeconds) {
    const ReleaseDir release;
    for (const auto& options : {std::vector<std::string>{}, {"--fast", "--baud", "2500000"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        VirtualInstrument instrument;
        TimedOutput output(instrument.time);
        recover_while_off(instrument, output, release, options, 120);

        const double looking = output.time_of("Looking for the instrument...");
        const double asked = output.time_of(power_cycle_line);
        ASSERT_GE(looking, 0);
        ASSERT_GT(asked, looking) << output.text();
        EXPECT_LE(asked - looking, 7);
        EXPECT_EQ(std::count(output.times.begin(), output.times.end(),
                             std::pair<std::string, double>(power_cycle_line, asked)),
                  1);
    }
}

const std::string silence_line =
    "Nothing has answered on /dev/ttyKELO for a minute: if the instrument is on, check its cable, "
    "and that this is its port (update-firmware --list-ports marks the instrument's ports with "
    "*); still waiting (Ctrl-C ends the wait)...";

// A minute of silence after the request for the power cycle adds one line
// that suggests another port, and the wait goes on; an instrument switched
// on within the minute never gets it.
TEST(SilentInstrument, AfterAMinuteIsToldOnceToCheckItsPortAndTheWaitGoesOn) {
    const ReleaseDir release;
    for (const auto& options : {std::vector<std::string>{}, {"--fast"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        VirtualInstrument instrument;
        TimedOutput output(instrument.time);
        recover_while_off(instrument, output, release, options, 600);

        const double asked = output.time_of(power_cycle_line);
        const double told = output.time_of(silence_line);
        ASSERT_GT(asked, 0) << output.text();
        EXPECT_GE(told - asked, 60) << output.text();
        EXPECT_LE(told - asked, 61.5);
        const std::vector<std::string> texts = plain_texts(output);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), silence_line), 1);
        EXPECT_EQ(texts.back(), silence_line);
    }
    VirtualInstrument instrument;
    instrument.loader.starts_powered_off = true;
    instrument.loader.power_returns_at(59);
    FakeOutput output;
    ASSERT_EQ(instrument.run(output, {"--recover"}, release.path()), 0) << output.text();
    const std::vector<std::string> texts = plain_texts(output);
    EXPECT_THAT(texts, Contains(power_cycle_line));
    EXPECT_THAT(texts, Not(Contains(silence_line)));
    expect_release_in_flash(instrument.loader, release);
}

// A boot whose first stage the program could not stop in time starts the
// application, which then says nothing more: once its boot has fallen
// silent, "syst:rest" restarts it into a boot that is halted.
TEST(RecoveryOfABootItMissed, RestartsTheApplicationThatBootedAndHaltsTheNextBoot) {
    const ReleaseDir release;
    VirtualInstrument instrument;
    FakeBootLoader& loader = instrument.loader;
    loader.starts_powered_off = true;
    loader.faults.first_stage_window = kelo2sim::Millis(100);  // shorter than any answer
    loader.power_returns_at(6);                                // after the request
    kelo2sim::InstrumentFaults later = loader.faults;
    later.first_stage_window = kelo2sim::Millis(2000);
    loader.faults_from(6.35, later);  // once the first stage was missed
    loader.gives_up_at = 120;
    FakeOutput output;

    ASSERT_EQ(instrument.run(output, {"--recover"}, release.path()), 0) << output.text();

    EXPECT_THAT(plain_texts(output), Contains("Stopped the instrument in its boot loader"));
    const std::vector<std::string>& lines = loader.lines();
    // The first went to an instrument still off; the second restarted it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "syst:rest"), 1) << output.text();
    expect_release_in_flash(loader, release);
    EXPECT_EQ(power_ons(loader), 1);
}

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
