// Several instruments at once: whole runs of the program with -p repeated and
// --all against fake boot loaders, each on a virtual clock of its own and
// served on its own thread; the runner alone for Ctrl-C.

#include "base/debug.hpp"
#include "cli/main.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/release_dir.hpp"
#include "support/rendezvous.hpp"
#include "support/watched_instrument.hpp"
#include "update/fleet_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Instrument = WatchedInstrument;

// Instruments by device name, and a program run that reaches them with the
// release given.
struct Fleet {
    // Only the devices named here exist; a run that opens any other one ends in the out_of_range
    // of at() below.
    Fleet(const ReleaseDir& release, const std::vector<std::string>& devices)
        : data_dir(release.path()) {
        for (const std::string& device : devices) {
            instruments.emplace(device, std::make_unique<Instrument>());
        }
    }

    // Unlike the map's own operator[], at() does not create an instrument for a mistyped name; it
    // throws.
    Instrument& operator[](const std::string& device) { return *instruments.at(device); }

    // The factory keeps a pointer to this Fleet, so the Fleet must outlive it and stay where it
    // is. Each connection gets a clock on its own instrument's time, so one instrument's waits do
    // not move another's clock.
    ConnectionFactory connections() {
        return [this](Output& output, const std::string& device, unsigned verbosity, Pace pace) {
            Instrument& instrument = *instruments.at(device);
            return std::make_unique<Connection>(
                output, device, 921600, verbosity,
                [&instrument](const std::string&, unsigned) {
                    // The opener ignores the device name and the rate it is given: the instrument
                    // was already chosen by name when the connection was made.
                    return std::make_unique<Instrument::WatchedPort>(instrument);
                },
                std::make_unique<VirtualClock>(instrument.time), pace);
        };
    }

    // Runs the program with args and -w; --all finds ports.
    int main(std::vector<std::string> args, const std::vector<PortInfo>& ports = {}) {
        args.push_back("-w");
        // The listing is captured by value, so it may be a temporary. Left at its default it is
        // empty, and --all would then find nothing.
        return Main(output, release_binaries(),
                    {.args = args,
                     .data_dir = data_dir,
                     .connect = connections(),
                     .list_ports = [ports] { return ports; }})
            .run();
    }

    std::filesystem::path data_dir;
    // Filled by the constructor and not changed afterwards, so connections can be looked up from
    // several threads without a lock.
    std::map<std::string, std::unique_ptr<Instrument>> instruments;
    // Shared by all the instruments and the run itself; the helpers below sort its lines out again
    // by prefix.
    FakeOutput output;
};

// The order matters: the summary lines are expected in the order the devices are given, and in the
// listing further down the middle one is the port without the signature.
const std::vector<std::string> three = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"};

// A log line's text: without its time of day and a transfer's ETA.
std::string log_text(const std::string& line) {
    // A stamp takes up the first ten characters; a line without one must not be cut.
    return without_eta(has_stamp(line) ? line.substr(10) : line);
}

// The lines of one instrument, its prefix taken off, in order.
std::vector<std::string> lines_of(const FakeOutput& output, const std::string& device) {
    std::vector<std::string> lines;
    for (const std::string& line : output_lines(output)) {
        const std::string prefix = "[" + device + "] ";
        if (line.starts_with(prefix)) {
            // The time of day stands after the device's prefix, so the prefix has to go first for
            // log_text to find the stamp at the start.
            lines.push_back(log_text(line.substr(prefix.size())));
        }
    }
    return lines;
}

// The whole log of one successful update at the default verbosity, without --verify. Three opening
// lines, three for each image and two closing ones make 14 for a release of three images.
std::vector<std::string> update_lines(const std::string& device) {
    std::vector<std::string> lines = {"Using serial device " + device, "Rebooting device...",
                                      "Uboot version 1.4.2"};
    for (const Binary& app : release_binaries()) {
        lines.insert(lines.end(),
                     {"Transfering " + app.prefix + "...", "Erasing Flash...", "Writing Flash..."});
    }
    lines.insert(lines.end(), {"Number of updates: 8", "Rebooting device"});
    return lines;
}

// The end state of a complete update: every image at its flash address, the environment saved, one
// reset and the port closed.
void expect_release_in_place(const Instrument& instrument, const ReleaseDir& release) {
    for (std::size_t i = 0; i < release_binaries().size(); ++i) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary images.
        EXPECT_TRUE(instrument.loader.flash().at(release_binaries()[i].flash) == release.images[i]);
    }
    // at() throws when the variable was never saved, which also fails the test, so an update that
    // stopped before saving its environment cannot pass.
    EXPECT_EQ(instrument.loader.saved_env().at("firmware_updates"), "8");
    EXPECT_EQ(instrument.loader.saved_env().at("bootcmd"), "run boot_full");
    EXPECT_EQ(instrument.loader.resets(), 1);
    EXPECT_TRUE(instrument.loader.wire().closed);
}

// Every line is the run's own, or one instrument's whole: no line holds the
// text of two.
void expect_no_mixed_line(const FakeOutput& output, const std::vector<std::string>& devices) {
    // Names are searched for anywhere in the line, because text that broke into another's line
    // would stand in its middle. No device name may be part of another: "/dev/ttyUSB1" would also
    // be counted in a line about "/dev/ttyUSB10".
    for (const std::string& line : output_lines(output)) {
        int devices_named = 0;
        for (const std::string& device : devices) {
            devices_named += line.find(device) != std::string::npos ? 1 : 0;
        }
        EXPECT_LE(devices_named, 1) << line;
        int prefixes = 0;
        for (const std::string& device : devices) {
            prefixes += line.find("[" + device + "] ") != std::string::npos ? 1 : 0;
        }
        EXPECT_LE(prefixes, 1) << line;
    }
}

// The run's own lines, neither an instrument's nor a failure trace's, with
// each summary line ("/dev/ttyUSB0  2:53  updated") shown as
// "/dev/ttyUSB0: updated" once its time is found well formed.
std::vector<std::string> own_lines(const FakeOutput& output,
                                   const std::vector<std::string>& devices) {
    std::vector<std::string> lines;
    for (const std::string& line : output_lines(output)) {
        // An instrument's lines, its failure trace included, all carry the "[device] " prefix, so
        // the first character is enough to drop them.
        if (line.starts_with("[")) {
            continue;
        }
        // Stored as it stands first, and replaced below only if it proves to be a summary line
        // with a good time. With no devices given, summary lines therefore stay unchanged.
        lines.push_back(line);
        for (const std::string& device : devices) {
            if (!line.starts_with(device + "  ")) {
                continue;
            }
            // For "/dev/ttyUSB0  2:53  updated" the name takes 12 characters, so time is 14, end
            // is 18 and shown is "2:53"; the verdict begins at end + 2, which is 20.
            const std::size_t time = line.find_first_not_of(' ', device.size());
            const std::size_t end = line.find("  ", time);
            const std::string shown = line.substr(time, end - time);
            // Accepts "2:53" and "1:02:05" but not "59.6". The size test comes before the index so
            // that size() - 3 cannot wrap around. A line with a bad time keeps its raw form, and
            // the caller's comparison with "device: verdict" then fails.
            const bool well_formed = end != std::string::npos && shown.size() >= 4 &&
                                     shown[shown.size() - 3] == ':' &&
                                     shown.find_first_not_of("0123456789:") == std::string::npos;
            if (well_formed) {
                lines.back() = device + ": " + line.substr(end + 2);
            }
        }
    }
    return lines;
}

// Three instruments, the second of whose erases failed: the others updated,
// the second's trace and summary line, nothing mixed; at the fast pace or not.
void expect_one_failed_erase(Fleet& fleet, const ReleaseDir& release, bool fast) {
    for (const std::string& device : {three[0], three[2]}) {
        SCOPED_TRACE(device);
        EXPECT_THAT(lines_of(fleet.output, device), ElementsAreArray(update_lines(device)));
        expect_release_in_place(fleet[device], release);
    }
    const std::vector<std::string> failed = lines_of(fleet.output, three[1]);
    const std::string message = "Erase flash failed: b'sf erase $apu0_off +$apu0_len";
    ASSERT_GE(failed.size(), 5U);
    EXPECT_EQ(failed[4], "Erasing Flash...");
    EXPECT_EQ(failed[5], "Traceback (most recent call last):");
    EXPECT_THAT(failed[6], testing::HasSubstr(", in kelo2::FleetUpdate::_run_one("));
    ASSERT_GE(failed.size(), 2U);
    EXPECT_THAT(failed[failed.size() - 2], StartsWith("Error: " + message));
    EXPECT_EQ(failed.back(),
              std::string("Hint: the boot loader answered last, so the instrument waits in it; "
                          "run the same command with --recover") +
                  (fast ? " and without --fast" : "") + " to update it.");
    const FakeBootLoader& loader = fleet[three[1]].loader;
    EXPECT_EQ(loader.lines().back(), "sf erase $apu0_off +$apu0_len");
    EXPECT_TRUE(loader.saved_env().empty());
    EXPECT_EQ(loader.resets(), 0);

    EXPECT_THAT(own_lines(fleet.output, three),
                ElementsAre("Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
                            three[0] + ": updated", StartsWith(three[1] + ": Error: " + message),
                            three[2] + ": updated"));
    EXPECT_EQ(fleet.output.err_text(), "");
    expect_no_mixed_line(fleet.output, three);
}

// At either pace; the fast one takes a fraction of the time on each.
TEST(SeveralInstruments, AFailedEraseEndsThatOneAloneAndTheSummarySaysSo) {
    const ReleaseDir release;
    double steady_s = 0;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "steady");
        Fleet fleet(release, three);
        fleet[three[1]].loader.faults.boot_loader.erase_status = "ERROR";
        std::vector<std::string> args = {"-p", three[0], "-p", three[1], "--port", three[2]};
        if (fast) {
            args.push_back("--fast");
        }
        EXPECT_EQ(fleet.main(args), 1);
        if (fast) {
            EXPECT_LT(fleet[three[0]].time.now, steady_s / 2);
        } else {
            steady_s = fleet[three[0]].time.now;
        }
        expect_one_failed_erase(fleet, release, fast);
    }
}

// A port that goes away during a transfer (the cable pulled) fails its
// instrument alone; the others' updates go on to the end.
TEST(SeveralInstruments, AnInstrumentUnpluggedMidTransferFailsAlone) {
    const ReleaseDir release;
    const std::vector<std::string> two(three.begin(), three.begin() + 2);
    Fleet fleet(release, two);
    // Needs no atomic, since the hook that counts is set on one instrument only.
    int blocks = 0;
    fleet[two[0]].on_write = [&blocks](const Bytes& bytes) {
        // Only writes of more than 1000 bytes count, which are the transfer's data blocks; console
        // commands are far shorter. The second block throws, so the port goes away with the
        // transfer begun but not complete.
        if (bytes.size() > 1000 && ++blocks == 2) {
            throw OsError("Cannot write to serial device /dev/ttyUSB0: No such device");
        }
    };

    EXPECT_EQ(fleet.main({"-p", two[0], "-p", two[1], "--verify"}), 1);

    // No load was completed, and since an image is erased and written only after its transfer, the
    // flash was never touched.
    EXPECT_EQ(fleet[two[0]].loader.loads().size(), 0U);
    EXPECT_TRUE(fleet[two[0]].loader.flash().empty());
    expect_release_in_place(fleet[two[1]], release);
    EXPECT_THAT(own_lines(fleet.output, two),
                ElementsAre("Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
                            two[0] + ": Error: Cannot write to serial device /dev/ttyUSB0: No "
                                     "such device",
                            two[1] + ": updated"));
}

TEST(SeveralInstruments, WhenEveryOneIsUpdatedTheRunEndsAsASingleUpdateDoes) {
    const ReleaseDir release;
    const std::vector<std::string> two(three.begin(), three.begin() + 2);
    Fleet fleet(release, two);

    // Given in reverse order on purpose: the summary has to follow the command line, not the
    // sorted device names.
    EXPECT_EQ(fleet.main({"-p", two[1], "-p", two[0], "--verify"}), 0);

    for (const std::string& device : two) {
        expect_release_in_place(fleet[device], release);
    }
    EXPECT_THAT(own_lines(fleet.output, two),
                ElementsAre("Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
                            two[1] + ": updated", two[0] + ": updated",
                            "Update finished, every image verified"));
}

// --recover: each instrument is found where it was left, on its own; the
// one that needs a power cycle asks for it in its own lines.
TEST(SeveralInstruments, EachIsRecoveredWhereverItWasLeft) {
    const ReleaseDir release;
    Fleet fleet(release, three);
    fleet[three[1]].loader.open()->write("loadx 10000000\r");  // a transfer cut off
    FakeBootLoader& off = fleet[three[2]].loader;
    off.starts_powered_off = true;
    off.power_returns_at(60);

    EXPECT_EQ(fleet.main({"--recover", "-p", three[0], "-p", three[1], "-p", three[2]}), 0)
        << fleet.output.text();

    for (const std::string& device : three) {
        SCOPED_TRACE(device);
        expect_release_in_place(fleet[device], release);
        const std::vector<std::string> lines = lines_of(fleet.output, device);
        const auto looking = std::find(lines.begin(), lines.end(), "Looking for the instrument...");
        ASSERT_NE(looking, lines.end());
        EXPECT_EQ(*(looking + 1), device == three[2]
                                      ? "Switch the instrument off, then on again; waiting for "
                                        "it to start on " +
                                            device + " (Ctrl-C ends the wait)..."
                                      : "Found the boot loader's console");
    }
}

// --compress: every instrument gets the streams deflated once for all of
// them; one whose boot loader has no unzip goes uncompressed alone.
TEST(SeveralInstruments, EachUnzipsTheStreamsDeflatedOnceAndOneWithoutUnzipGoesRaw) {
    const ReleaseDir release({3000, 2048, 1500}, true);
    Fleet fleet(release, three);
    fleet[three[2]].loader.faults.boot_loader.no_unzip = true;

    EXPECT_EQ(fleet.main({"--compress", "-p", three[0], "-p", three[1], "-p", three[2]}), 0)
        << fleet.output.text();

    for (const std::string& device : three) {
        SCOPED_TRACE(device);
        expect_release_in_place(fleet[device], release);
        const auto& loads = fleet[device].loader.loads();
        ASSERT_EQ(loads.size(), 3u);
        for (std::size_t i = 0; i < loads.size(); ++i) {
            EXPECT_EQ(loads[i].data.substr(0, 2) == "\x1f\x8b", device != three[2]);
            EXPECT_TRUE(loads[i].data == fleet[three[0]].loader.loads()[i].data ||
                        device == three[2]);
        }
    }
    EXPECT_THAT(lines_of(fleet.output, three[2]),
                Contains("The boot loader has no unzip: images go uncompressed"));
    EXPECT_THAT(lines_of(fleet.output, three[0]),
                Not(Contains("The boot loader has no unzip: images go uncompressed")));
}

// --baud: each instrument switches its own line for each transfer and back;
// one whose UART cannot make the rate fails alone, before any erase.
TEST(SeveralInstruments, EachSwitchesItsOwnLineAndOneThatCannotFailsAlone) {
    const ReleaseDir release;
    const std::vector<std::string> two(three.begin(), three.begin() + 2);
    Fleet fleet(release, two);
    fleet[two[1]].loader.faults.switched_rate_error = 0.05;

    EXPECT_EQ(fleet.main({"-p", two[0], "-p", two[1], "--fast", "--baud", "3000000"}), 1);

    expect_release_in_place(fleet[two[0]], release);
    // One pair for each of the three images: up to the requested rate for the transfer, then back
    // to 921600 for the console commands.
    EXPECT_THAT(fleet[two[0]].loader.wire().rates,
                ElementsAre(3000000u, 921600u, 3000000u, 921600u, 3000000u, 921600u));
    EXPECT_TRUE(fleet[two[1]].loader.flash().empty());
    // A single entry: the failure came at the first switch, so no later image was tried.
    EXPECT_THAT(fleet[two[1]].loader.wire().rates, ElementsAre(3000000u));
    const auto lines = own_lines(fleet.output, two);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[2], StartsWith(two[0] + ": updated"));
    EXPECT_THAT(lines[3],
                StartsWith(two[1] + ": Error: The instrument did not answer at 3000000 bps."));
}

// Images of the shipped release's sizes on instruments whose flash takes its
// time, at both paces: each instrument writes each image once.
TEST(SeveralInstruments, UpdateTheShippedReleaseOnABusyFlash) {
    const ReleaseDir release(shipped_release_sizes);
    const std::vector<std::string> two(three.begin(), three.begin() + 2);
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "steady");
        Fleet fleet(release, two);
        fleet[two[1]].loader.flash_bytes_per_s = 4000000;
        std::vector<std::string> args{"-p", two[0], "-p", two[1], "--verify"};
        if (fast) {
            args.push_back("--fast");
        }

        EXPECT_EQ(fleet.main(args), 0) << fleet.output.text();

        for (const std::string& device : two) {
            expect_release_in_place(fleet[device], release);
            const auto& lines = fleet[device].loader.lines();
            // One "sf write" for each of the three images; a repeated write would show up as a
            // fourth.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("sf write"); }),
                      3);
            EXPECT_EQ(fleet[device].loader.lost_bytes(), 0u);
        }
    }
}

// The ports of the listing that carry the instrument's signature.
const std::vector<PortInfo> listing = {
    {"/dev/ttyS0", "ttyS0", "n/a"},
    {"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"},
    {"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller", "USB VID:PID=10C4:EA60 SER=0001"},
    {"/dev/ttyUSB2", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT2B"},
};

TEST(AllInstruments, UpdatesEveryPortWithTheSignature) {
    const ReleaseDir release;
    Fleet fleet(release, three);

    // Of the four listed ports only ttyUSB0 and ttyUSB2 have 0403:6014. The Fleet does not know
    // ttyS0 at all, so trying to open it would throw, and ttyUSB1 is known only so that the test
    // can see it got no line.
    EXPECT_EQ(fleet.main({"--all"}, listing), 0);

    expect_release_in_place(fleet[three[0]], release);
    expect_release_in_place(fleet[three[2]], release);
    EXPECT_TRUE(fleet[three[1]].loader.lines().empty());
    EXPECT_THAT(own_lines(fleet.output, three),
                ElementsAre("Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
                            three[0] + ": updated", three[2] + ": updated", "Update finished"));
}

// With one instrument found, the run is the one a single update makes.
TEST(AllInstruments, OneFoundIsUpdatedExactlyAsWithItsPortGiven) {
    const ReleaseDir release;
    // Leaves out ttyUSB2, so a single port with the signature remains.
    const std::vector<PortInfo> one = {listing[0], listing[1], listing[2]};
    for (const bool verbose : {false, true}) {
        // Two separate fleets, so that both runs start from instruments in the same state and
        // their output and written bytes can be compared as a whole.
        Fleet all(release, {three[0]});
        Fleet given(release, {three[0]});
        const std::vector<std::string> options =
            verbose ? std::vector<std::string>{"-vvv"} : std::vector<std::string>{};
        std::vector<std::string> all_args = {"--all"}, given_args = {"-p", three[0]};
        all_args.insert(all_args.end(), options.begin(), options.end());
        given_args.insert(given_args.end(), options.begin(), options.end());

        EXPECT_EQ(all.main(all_args, one), 0);
        EXPECT_EQ(given.main(given_args), 0);

        EXPECT_EQ(all.output.text(), given.output.text());
        EXPECT_EQ(all.output.err_text(), given.output.err_text());
        EXPECT_EQ(all[three[0]].loader.wire().writes, given[three[0]].loader.wire().writes);
        EXPECT_EQ(output_lines(all.output).back(), "Update finished");
    }
}

// As the search for the one instrument fails when it finds none: after the
// checks, before any port is opened.
TEST(AllInstruments, NoneFoundIsTheFailureOfASingleUpdate) {
    const ReleaseDir release;
    Fleet fleet(release, {});
    const std::vector<PortInfo> none = {listing[0], listing[2]};
    // The error leaves Main as an exception rather than as a status. As the Fleet is empty, any
    // attempt to open a port would throw a different exception and fail the test.
    EXPECT_THROW_MSG(fleet.main({"--all"}, none), ValueError,
                     "No device with signature 0403:6014 found");
    EXPECT_THAT(output_lines(fleet.output),
                ElementsAre("Updating KELO-II firmware...", "Deploying firmware version 7-2.1"));
}

// A bad release is found once, before any instrument is looked for.
TEST(AllInstruments, AFailedCheckOfTheReleaseTouchesNoInstrument) {
    const ReleaseDir release;
    std::filesystem::remove(release.path() / "cpu1.bin");
    Fleet fleet(release, three);
    bool listed = false;
    // Main is built here directly, not through Fleet::main, because the test has to see whether
    // the port listing is asked for at all.
    EXPECT_THROW_MSG_THAT(Main(fleet.output, release_binaries(),
                               {.args = {"--all", "-w"},
                                .data_dir = release.path(),
                                .connect = fleet.connections(),
                                .list_ports =
                                    [&listed] {
                                        listed = true;
                                        return listing;
                                    }})
                              .run(),
                          OsError, StartsWith("[Errno 2] No such file or directory"));
    EXPECT_FALSE(listed);
    for (const std::string& device : three) {
        EXPECT_TRUE(fleet[device].loader.wire().writes.empty());
    }
}

struct CompareCase {
    const char* name;
    bool second_differs;
    bool second_fails;
    int status;
    // Only a beginning, because an error's full message is not spelled out in the cases.
    std::string second_verdict;  // how the summary's line begins
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class ComparingSeveral : public ::testing::TestWithParam<CompareCase> {};

TEST_P(ComparingSeveral, ComparesEveryInstrumentAndEndsWithTheWorstStatus) {
    const CompareCase& c = GetParam();
    const ReleaseDir release;
    const std::vector<std::string> found = {three[0], three[2]};  // in the listing
    Fleet fleet(release, found);
    for (const std::string& device : found) {
        for (std::size_t i = 0; i < release_binaries().size(); ++i) {
            Bytes held = release.images[i];
            if (c.second_differs && device == found[1] && i == 2) {
                // Flips one bit in the last image of the second instrument, so the size stays the
                // same and the first two images still match.
                held[7] ^= 0x40;
            }
            fleet[device].loader.put_flash(release_binaries()[i].flash, held);
        }
    }
    if (c.second_fails) {
        // With an empty answer to the version query, this instrument's comparison fails instead of
        // giving a verdict.
        fleet[found[1]].loader.faults.boot_loader.replies["printenv tavrin_ver"] = "";
    }

    EXPECT_EQ(fleet.main({"--compare", "--all"}, listing), c.status);

    std::vector<std::string> expected = {"Comparing KELO-II firmware...",
                                         "Comparing with firmware version 7-2.1",
                                         found[0] + ": matches the release"};
    const std::vector<std::string> lines = own_lines(fleet.output, found);
    ASSERT_GE(lines.size(), 4U);
    EXPECT_THAT(lines[3], StartsWith(found[1] + ": " + c.second_verdict));
    // Already checked by its beginning, the line is copied into the expected list so that the
    // comparison below still covers the number and order of all the lines.
    expected.push_back(lines[3]);
    // A difference still lets the comparison finish; only a failure keeps the closing line away.
    if (!c.second_fails) {
        expected.push_back("Comparison finished");
    }
    EXPECT_THAT(lines, ElementsAreArray(expected));
    EXPECT_THAT(lines_of(fleet.output, found[0]), testing::Contains("PL matches the release"));
    for (const std::string& device : found) {
        // A comparison must only read, so no environment may have been saved.
        EXPECT_TRUE(fleet[device].loader.saved_env().empty());
    }
}

// In the last case the second instrument has differing flash and also fails; the expected status 1
// shows that a failure outranks a difference.
INSTANTIATE_TEST_SUITE_P(Fleet, ComparingSeveral,
                         ::testing::Values(CompareCase{"AllMatch", false, false, 0,
                                                       "matches the release"},
                                           CompareCase{"OneDiffers", true, false, differs_status,
                                                       "differs from the release"},
                                           CompareCase{"OneFails", true, true, 1, "Error: "}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C, through the runner's seam: every update stops at its next read or
// write, its port closed, and the summary says each was interrupted.
TEST(InterruptedFleet, StopsEveryUpdateClosesEveryPortAndSaysSo) {
    const ReleaseDir release;
    Fleet fleet(release, three);
    std::atomic<bool> stop{false};
    Rendezvous all_erasing(static_cast<std::ptrdiff_t>(three.size()));
    for (const std::string& device : three) {
        fleet[device].on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with("sf erase")) {
                all_erasing.arrive_and_wait();
                stop = true;
            }
        };
    }
    Apps apps(fleet.output, release_binaries(),
              {.data_dir = release.path(), .fw_version = "7-2.1", .connect = fleet.connections()});

    const FleetOutcome outcome =
        FleetUpdate(
            fleet.output, apps, [] { return three; }, [&stop] { return stop.load(); })
            .update(false);

    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.interrupted);
    for (const std::string& device : three) {
        SCOPED_TRACE(device);
        const FakeBootLoader& loader = fleet[device].loader;
        EXPECT_EQ(loader.wire().writes.back(), "sf erase $apu0_off +$apu0_len\r");
        EXPECT_TRUE(loader.wire().closed);
        EXPECT_EQ(lines_of(fleet.output, device).back(), "Erasing Flash...");
    }
    // Each summary line names the command that brings its instrument back.
    const auto erasing = [](const std::string& device) {
        return device +
               ": interrupted while erasing APU0's flash: the instrument's firmware is "
               "incomplete; update it with update-firmware --recover -p " +
               device + " before switching it off";
    };
    EXPECT_THAT(own_lines(fleet.output, three),
                ElementsAre("Deploying firmware version 7-2.1", erasing(three[0]),
                            erasing(three[1]), erasing(three[2])));
}

struct AloneCase {
    const char* name;
    const char* command;  // Ctrl-C as it is sent
    bool compare;
    const char* line;  // the run's last line
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

class InterruptedAlone : public ::testing::TestWithParam<AloneCase> {};

// Ctrl-C, through the runner's seam, during the run on one instrument: it
// stops there, nothing more sent, and one line says where it stood, whether
// the instrument keeps its firmware, and what to do.
TEST_P(InterruptedAlone, StopsAndSaysWhereItStoodAndWhatToDo) {
    const AloneCase& c = GetParam();
    const ReleaseDir release;
    Fleet fleet(release, {three[0]});
    std::atomic<bool> stop{false};
    fleet[three[0]].on_write = [&](const Bytes& bytes) {
        if (bytes.starts_with(c.command)) {
            stop = true;
        }
    };
    Apps apps(fleet.output, release_binaries(),
              {.data_dir = release.path(), .fw_version = "7-2.1", .connect = fleet.connections()});
    FleetUpdate runner(
        fleet.output, apps, [] { return std::vector<std::string>{three[0]}; },
        [&stop] { return stop.load(); });

    const FleetOutcome outcome = c.compare ? runner.compare() : runner.update(false);

    EXPECT_TRUE(outcome.interrupted);
    EXPECT_EQ(outcome.interrupt_status, 130);
    const FakeBootLoader& loader = fleet[three[0]].loader;
    EXPECT_TRUE(loader.wire().writes.back().starts_with(c.command)) << loader.wire().writes.back();
    EXPECT_TRUE(loader.wire().closed);
    EXPECT_EQ(output_lines(fleet.output).back(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Fleet, InterruptedAlone,
    ::testing::Values(
        AloneCase{"Restart", "stop", false,
                  "Interrupted before anything was written: the instrument keeps its firmware; "
                  "switch it off and on to start it, or run the same command with --recover to "
                  "update it"},
        AloneCase{"FirstTransfer", "loadx", false,
                  "Interrupted while transferring APU0, before anything was written: the "
                  "instrument keeps its firmware; switch it off and on to start it, or run the "
                  "same command with --recover to update it"},
        AloneCase{"Erase", "sf erase $apu0", false,
                  "Interrupted while erasing APU0's flash: the instrument's firmware is "
                  "incomplete; run the same command with --recover before switching it off"},
        AloneCase{"TransferAfterAWrite", "setenv apu1_addr", false,
                  "Interrupted while transferring APU1: the instrument's firmware is "
                  "incomplete; run the same command with --recover before switching it off"},
        AloneCase{"Write", "sf write $pl", false,
                  "Interrupted while writing PL's flash: the instrument's firmware is "
                  "incomplete; run the same command with --recover before switching it off"},
        AloneCase{"Finish", "saveenv", false,
                  "Interrupted while concluding the update: every image is in place, the boot "
                  "loader's environment perhaps not saved; run the same command with --recover "
                  "before switching it off"},
        AloneCase{"Compare", "sf read", true,
                  "Interrupted while comparing: nothing was written, the instrument keeps its "
                  "firmware; switch it off and on to start it"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each instrument's time is its own, from its start to its end.
TEST(FleetSummary, ShowsEachInstrumentsTimeAsMinutesAndSeconds) {
    const ReleaseDir release;
    const std::vector<std::string> two = {three[0], three[1]};
    Fleet fleet(release, two);
    Apps apps(fleet.output, release_binaries(),
              {.data_dir = release.path(), .fw_version = "7-2.1", .connect = fleet.connections()});
    std::atomic<int> calls{0};
    // The first two calls are the starts and give 0; the third gives 3725 s, which is 1:02:05, and
    // the fourth 59.6 s, which rounds up to 1:00. The counter is atomic because both instruments'
    // threads read this clock.
    const auto now = [&calls] {
        // Each instrument's start and end: 0 and 3725 s, 0 and 59.6 s.
        const int call = calls++;
        return std::chrono::steady_clock::time_point(
            std::chrono::milliseconds(call < 2 ? 0 : (call == 2 ? 3'725'000 : 59'600)));
    };
    // Makes both instruments reach their first write before either throws, so both start times are
    // read before the first end time. Otherwise one instrument could take calls 0 and 1 for
    // itself.
    Rendezvous both_started(2);
    fleet[two[0]].on_write = fleet[two[1]].on_write = [&both_started](const Bytes&) {
        both_started.arrive_and_wait();
        throw OsError("gone");
    };

    FleetUpdate(
        fleet.output, apps, [&two] { return two; }, {}, now)
        .update(false);

    // No devices are passed, so own_lines leaves the times in the summary lines.
    const std::vector<std::string> lines = own_lines(fleet.output, {});
    ASSERT_EQ(lines.size(), 3U);
    // Skips the name and two spaces, then takes seven characters: all of "1:02:05", or "1:00", two
    // spaces and the first letter of "Error".
    std::vector<std::string> times = {lines[1].substr(two[0].size() + 2, 7),
                                      lines[2].substr(two[1].size() + 2, 7)};
    // Which instrument gets which end time depends on the threads, so the times are compared in
    // sorted order.
    std::sort(times.begin(), times.end());
    EXPECT_THAT(times, ElementsAre("1:00  E", "1:02:05"));
}

}  // namespace

}  // namespace kelo2
