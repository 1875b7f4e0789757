// Station mode: instruments that appear in and vanish from the port listing
// while the station looks, in the station's virtual time. Each connection is
// an instrument plugged in: a fake boot loader of its own on a virtual clock
// of its own, served on the station's thread for it.

#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/release_dir.hpp"
#include "support/rendezvous.hpp"
#include "support/temp_dir.hpp"
#include "support/watched_instrument.hpp"
#include "update/recorder.hpp"
#include "update/station.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The program's output, written by the station's and the instruments' threads
// and read by the test's looks on the station's thread: each call under one
// lock. It counts the station's reports of an instrument's end as they come.
class SharedOutput : public Output {
public:
    void line(const std::string& text) override {
        const std::lock_guard<std::mutex> hold(_lock);
        _written.notify_all();
        _output.line(text);
        if (!text.starts_with("[") &&
            (text.find(": updated in ") != text.npos || text.find(": Error: ") != text.npos ||
             text.find(": interrupted ") != text.npos)) {
            _reports.push_back(text);
        }
    }
    void log_line(const std::string& time_of_day, const std::string& text) override {
        const std::lock_guard<std::mutex> hold(_lock);
        _output.log_line(time_of_day, text);
    }
    void receive_begun() override {}
    void receive_ended(const std::string& rendering) override {
        const std::lock_guard<std::mutex> hold(_lock);
        _output.receive_ended(rendering);
    }
    void sender_line(const std::string& text) override {
        const std::lock_guard<std::mutex> hold(_lock);
        _output.sender_line(text);
    }
    void failure(const std::string& trace, const std::string& message) override {
        const std::lock_guard<std::mutex> hold(_lock);
        _output.failure(trace, message);
    }
    void flush() override {
        const std::lock_guard<std::mutex> hold(_lock);
        _output.flush();
    }

    // How many ends the station has reported, of any instrument or of the
    // one on device.
    std::size_t reports() {
        const std::lock_guard<std::mutex> hold(_lock);
        return _reports.size();
    }
    std::size_t reports(const std::string& device) {
        const std::lock_guard<std::mutex> hold(_lock);
        return static_cast<std::size_t>(std::count_if(
            _reports.begin(), _reports.end(),
            [&device](const std::string& line) { return line.starts_with(device + ": "); }));
    }

    // Waits until a line that begins with start has been written.
    void wait_for_line(const std::string& start) {
        std::unique_lock<std::mutex> hold(_lock);
        _written.wait(hold, [&] {
            const std::vector<std::string> lines = output_lines(_output);
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.starts_with(start); });
        });
    }

    // Once the station has ended.
    const FakeOutput& recorded() const { return _output; }

private:
    std::mutex _lock;
    std::condition_variable _written;
    FakeOutput _output;
    std::vector<std::string> _reports;  // the station's lines of an instrument's end
};

using Instrument = WatchedInstrument;

// The station's line of an update interrupted while erasing or writing
// APU0's flash, and the tally of two such.
std::string interrupted_while(const std::string& device, const std::string& doing) {
    return device + ": interrupted while " + doing +
           " APU0's flash: the instrument's firmware is incomplete; update it with "
           "update-firmware --recover -p " +
           device + " before switching it off";
}
const std::string two_interrupted =
    "0 updated, 0 failed, 2 interrupted (run update-firmware --recover for each before "
    "switching it off)";

// The station's clock: virtual time that lets the instruments' threads run
// at each wait.
class LookClock : public VirtualClock {
public:
    using VirtualClock::VirtualClock;
    void sleep(double seconds) override {
        VirtualClock::sleep(seconds);
        std::this_thread::yield();
    }
};

// The instruments connected on each device, a new one for each connection,
// and a station that reaches them with the release given.
class Bench {
public:
    explicit Bench(const ReleaseDir& release) : _release(release) {}

    // Called with each instrument as it is connected: where its faults go.
    std::function<void(const std::string& device, Instrument&)> on_connect;

    // interrupts counts the Ctrl-Cs; recorder, when given, takes each
    // instrument's record.
    FleetOutcome watch(Station::Look look, Station::Interrupts interrupts,
                       Recorder* recorder = nullptr, bool verify = false) {
        Apps apps(output, release_binaries(),
                  {.data_dir = _release.path(), .fw_version = "7-2.1", .connect = _connections()});
        FleetUpdate fleet(output, apps, {});
        if (recorder != nullptr) {
            fleet.record_to(*recorder);
        }
        LookClock clock(time);
        return Station(fleet, std::move(look), "0403:6014", clock, std::move(interrupts))
            .update(verify);
    }

    // The instruments connected on device, in order. Once the station has ended.
    std::vector<const Instrument*> on(const std::string& device) const {
        std::vector<const Instrument*> connected;
        if (const auto found = _instruments.find(device); found != _instruments.end()) {
            for (const auto& instrument : found->second) {
                connected.push_back(instrument.get());
            }
        }
        return connected;
    }

    void expect_release_in_place(const Instrument& instrument) const {
        for (std::size_t i = 0; i < release_binaries().size(); ++i) {
            EXPECT_TRUE(instrument.loader.flash().at(release_binaries()[i].flash) ==
                        _release.images[i]);
        }
        EXPECT_EQ(instrument.loader.saved_env().at("firmware_updates"), "8");
        EXPECT_EQ(instrument.loader.resets(), 1);
        EXPECT_TRUE(instrument.loader.wire().closed);
    }

    SharedOutput output;
    VirtualTime time;  // the station's

private:
    ConnectionFactory _connections() {
        return [this](Output& out, const std::string& device, unsigned verbosity, Pace pace) {
            Instrument* instrument = nullptr;
            {
                const std::lock_guard<std::mutex> hold(_lock);
                _instruments[device].push_back(std::make_unique<Instrument>());
                instrument = _instruments[device].back().get();
            }
            if (on_connect) {
                on_connect(device, *instrument);
            }
            return std::make_unique<Connection>(
                out, device, 921600, verbosity,
                [instrument](const std::string&, unsigned) {
                    return std::make_unique<Instrument::WatchedPort>(*instrument);
                },
                std::make_unique<VirtualClock>(instrument->time), pace);
        };
    }

    const ReleaseDir& _release;
    std::mutex _lock;
    std::map<std::string, std::vector<std::unique_ptr<Instrument>>> _instruments;
};

// The station's own lines: neither an instrument's nor a trace's, the time
// of an update shown as "M:SS" once found well formed.
std::vector<std::string> station_lines(const FakeOutput& output) {
    std::vector<std::string> lines;
    for (std::string line : output_lines(output)) {
        if (line.starts_with("[")) {
            continue;
        }
        const std::size_t at = line.find(": updated in ");
        if (at != std::string::npos) {
            const std::string time = line.substr(at + 13);
            if (time.size() >= 4 && time[time.size() - 3] == ':' &&
                time.find_first_not_of("0123456789:") == std::string::npos) {
                line = line.substr(0, at + 13) + "M:SS";
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// The lines of one instrument, its prefix taken off.
std::vector<std::string> lines_of(const FakeOutput& output, const std::string& device) {
    std::vector<std::string> lines;
    const std::string prefix = "[" + device + "] ";
    for (const std::string& line : output_lines(output)) {
        if (line.starts_with(prefix)) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

PortInfo ftdi(const std::string& device, const std::string& serial = "") {
    return {device, "Single RS232-HS",
            "USB VID:PID=0403:6014" + (serial.empty() ? "" : " SER=" + serial)};
}

const std::string usb0 = "/dev/ttyUSB0", usb1 = "/dev/ttyUSB1";

// What the listing shows, step by step: a step's ports are listed until the
// station has reported as many instruments' ends in all as it says, and for
// at least as many looks as it says; after the last step the station is
// stopped.
struct Step {
    std::vector<PortInfo> ports;
    std::size_t reports;
    int looks = 3;
};

class Script {
public:
    Script(SharedOutput& output, std::vector<Step> steps)
        : _output(output), _steps(std::move(steps)) {}

    // On the station's thread.
    std::vector<PortInfo> look() {
        ++_looks;
        ++_step_looks;
        while (_step < _steps.size() && _output.reports() >= _steps[_step].reports &&
               _step_looks > _steps[_step].looks) {
            ++_step;
            _step_looks = 1;
        }
        if (_step == _steps.size()) {
            _ended = true;
            return {};
        }
        return _steps[_step].ports;
    }

    // On any thread.
    bool ended() const { return _ended.load(); }
    int looks() const { return _looks; }

private:
    SharedOutput& _output;
    std::vector<Step> _steps;
    std::size_t _step = 0;
    int _step_looks = 0;
    int _looks = 0;
    std::atomic<bool> _ended{false};
};

struct LookCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;              // after the first two
    std::map<std::string, std::size_t> updates;  // by device
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class StationLooks : public ::testing::TestWithParam<LookCase> {};

// Each instrument is updated once per time it is plugged in; a look every
// half second of the station's time.
TEST_P(StationLooks, UpdatesEachInstrumentOncePerTimeItIsPluggedIn) {
    const LookCase& c = GetParam();
    const ReleaseDir release;
    Bench bench(release);
    Script script(bench.output, c.steps);

    const FleetOutcome outcome =
        bench.watch([&script] { return script.look(); }, [&script] { return script.ended(); });

    EXPECT_FALSE(outcome.failed);
    EXPECT_FALSE(outcome.interrupted);
    std::vector<std::string> expected = {"Deploying firmware version 7-2.1",
                                         "Watching for instruments (0403:6014); Ctrl-C ends"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_THAT(station_lines(bench.output.recorded()), ElementsAreArray(expected));
    for (const auto& [device, count] : c.updates) {
        SCOPED_TRACE(device);
        const std::vector<const Instrument*> instruments = bench.on(device);
        ASSERT_EQ(instruments.size(), count);
        for (const Instrument* instrument : instruments) {
            bench.expect_release_in_place(*instrument);
        }
    }
    EXPECT_DOUBLE_EQ(bench.time.now, 0.5 * script.looks());
}

INSTANTIATE_TEST_SUITE_P(
    Station, StationLooks,
    ::testing::Values(
        LookCase{"TwoPluggedOneAfterAnother",
                 {{{}, 0}, {{ftdi(usb0, "FT1A")}, 1}, {{}, 1}, {{ftdi(usb0, "FT2B")}, 2}},
                 {usb0 + ": instrument found (serial FT1A), updating", usb0 + ": updated in M:SS",
                  "1 updated, 0 failed", usb0 + ": instrument found (serial FT2B), updating",
                  usb0 + ": updated in M:SS", "2 updated, 0 failed", "2 updated, 0 failed"},
                 {{usb0, 2}}},
        LookCase{"OneThatStaysIsNotUpdatedAgain",
                 {{{ftdi(usb0, "FT1A")}, 1, 40}},
                 {usb0 + ": instrument found (serial FT1A), updating", usb0 + ": updated in M:SS",
                  "1 updated, 0 failed", "1 updated, 0 failed"},
                 {{usb0, 1}}},
        // The bridge's serial number is the instrument, whatever its port.
        LookCase{"TheSameSerialNumberOnAnotherPortWithoutAGapIsTheSameInstrument",
                 {{{ftdi(usb0, "FT1A")}, 1}, {{ftdi(usb1, "FT1A")}, 1}},
                 {usb0 + ": instrument found (serial FT1A), updating", usb0 + ": updated in M:SS",
                  "1 updated, 0 failed", "1 updated, 0 failed"},
                 {{usb0, 1}, {usb1, 0}}},
        LookCase{"TheSameSerialNumberBackOnAnotherPortIsUpdatedAgain",
                 {{{ftdi(usb0, "FT1A")}, 1}, {{}, 1}, {{ftdi(usb1, "FT1A")}, 2}},
                 {usb0 + ": instrument found (serial FT1A), updating", usb0 + ": updated in M:SS",
                  "1 updated, 0 failed", usb1 + ": instrument found (serial FT1A), updating",
                  usb1 + ": updated in M:SS", "2 updated, 0 failed", "2 updated, 0 failed"},
                 {{usb0, 1}, {usb1, 1}}},
        // Without serial numbers the port tells instruments apart: one more
        // port is one more instrument, one that stays is the same.
        LookCase{"WithoutASerialNumberThePortTellsThemApart",
                 {{{ftdi(usb0)}, 1},
                  {{ftdi(usb0), ftdi(usb1)}, 2},
                  {{ftdi(usb1)}, 2},
                  {{ftdi(usb0), ftdi(usb1)}, 3}},
                 {usb0 + ": instrument found, updating", usb0 + ": updated in M:SS",
                  "1 updated, 0 failed", usb1 + ": instrument found, updating",
                  usb1 + ": updated in M:SS", "2 updated, 0 failed",
                  usb0 + ": instrument found, updating", usb0 + ": updated in M:SS",
                  "3 updated, 0 failed", "3 updated, 0 failed"},
                 {{usb0, 2}, {usb1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The records in a file, one a line.
std::vector<nlohmann::json> read_records(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

// A record that cannot be written (its folder goes away while the first
// instrument is updated) is reported as that instrument ends, before its
// end is, and again for the next one; the updates go on.
TEST(StationRecord, ThatCannotBeWrittenIsReportedAsItsInstrumentEnds) {
    const ReleaseDir release;
    const TempDir dir;
    const std::filesystem::path file = dir / "shift" / "records.jsonl";
    std::filesystem::create_directory(file.parent_path());
    Bench bench(release);
    bench.on_connect = [&file](const std::string&, Instrument& instrument) {
        instrument.on_write = [&file](const Bytes& bytes) {
            if (bytes.starts_with("reset")) {
                std::error_code gone;  // after the first instrument, gone already
                std::filesystem::remove_all(file.parent_path(), gone);
            }
        };
    };
    Script script(bench.output, {{{}, 0}, {{ftdi(usb0, "FT1A")}, 1}, {{ftdi(usb1, "FT2B")}, 2}});
    VirtualClock record_clock(bench.time);
    Recorder recorder(
        file, [](const std::string&) { return std::optional<std::string>(); }, record_clock);

    const FleetOutcome outcome = bench.watch([&script] { return script.look(); },
                                             [&script] { return script.ended(); }, &recorder);

    EXPECT_FALSE(outcome.failed);
    EXPECT_TRUE(outcome.record_lost);
    const std::string error = "Error: Cannot write the record to " + path_text(file) + ": ";
    std::vector<std::string> lines;
    for (const std::string& line : station_lines(bench.output.recorded())) {
        lines.push_back(line.starts_with(error) ? error : line);
    }
    EXPECT_THAT(lines, ElementsAre("Deploying firmware version 7-2.1",
                                   "Watching for instruments (0403:6014); Ctrl-C ends",
                                   usb0 + ": instrument found (serial FT1A), updating", error,
                                   usb0 + ": updated in M:SS", "1 updated, 0 failed",
                                   usb1 + ": instrument found (serial FT2B), updating", error,
                                   usb1 + ": updated in M:SS", "2 updated, 0 failed",
                                   "2 updated, 0 failed"));
}

// Unplugged during its update: that instrument fails alone with its port's
// error, its trace shown; the other's update goes on; plugged back in, it is
// updated again.
// With --record, each instrument plugged in gets its record when its update
// ends, with its serial number.
TEST(StationRecord, EachInstrumentPluggedInGetsItsRecord) {
    const ReleaseDir release;
    const TempDir dir;
    Bench bench(release);
    Script script(bench.output,
                  {{{}, 0}, {{ftdi(usb0, "FT1A")}, 1}, {{}, 1}, {{ftdi(usb1, "FT2B")}, 2}});
    VirtualClock record_clock(bench.time);
    Recorder recorder(
        dir.path() / "records.jsonl",
        [](const std::string& device) {
            return std::optional<std::string>(device == usb0 ? "FT1A" : "FT2B");
        },
        record_clock);

    const FleetOutcome outcome = bench.watch([&script] { return script.look(); },
                                             [&script] { return script.ended(); }, &recorder);

    EXPECT_FALSE(outcome.failed || outcome.record_lost);
    const std::vector<nlohmann::json> records = read_records(dir.path() / "records.jsonl");
    ASSERT_EQ(records.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i]["port"], i == 0 ? usb0 : usb1);
        EXPECT_EQ(records[i]["serial_number"], i == 0 ? "FT1A" : "FT2B");
        EXPECT_EQ(records[i]["result"], "updated");
        EXPECT_EQ(records[i]["updates_after"], 8);
        EXPECT_EQ(records[i]["images"].size(), 3u);
    }
}

TEST(StationUnplugged, FailsAloneAndIsUpdatedAgainWhenPluggedBack) {
    const ReleaseDir release;
    Bench bench(release);
    std::atomic<bool> unplugged{false};
    bench.on_connect = [&unplugged](const std::string& device, Instrument& instrument) {
        if (device == usb0 && !unplugged) {
            instrument.on_write = [&unplugged, blocks = 0](const Bytes& bytes) mutable {
                if (bytes.size() > 1000 && ++blocks == 2) {
                    unplugged = true;
                    throw OsError("Cannot write to serial device /dev/ttyUSB0: No such device");
                }
            };
        }
    };
    // Both, until the first is pulled; the second alone until the first's
    // failure is reported; both again until three ends are.
    int phase = 0, phase_looks = 0;
    std::atomic<bool> ended{false};
    const auto look = [&]() -> std::vector<PortInfo> {
        ++phase_looks;
        if (phase == 0 && unplugged) {
            phase = 1;
            phase_looks = 1;
        }
        if (phase == 1 && phase_looks > 2 && bench.output.reports(usb0) == 1) {
            phase = 2;
        }
        if (phase == 2 && bench.output.reports() == 3) {
            ended = true;
        }
        if (phase == 1) {
            return {ftdi(usb1, "FT2B")};
        }
        return {ftdi(usb0, "FT1A"), ftdi(usb1, "FT2B")};
    };

    const FleetOutcome outcome = bench.watch(look, [&ended] { return ended.load(); });

    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(outcome.interrupted);
    const std::string error = "Error: Cannot write to serial device /dev/ttyUSB0: No such device";
    const std::vector<std::string> lines = station_lines(bench.output.recorded());
    std::vector<std::string> first;
    for (const std::string& line : lines) {
        if (line.starts_with(usb0 + ": ")) {
            first.push_back(line);
        }
    }
    EXPECT_THAT(
        first, ElementsAre(usb0 + ": instrument found (serial FT1A), updating", usb0 + ": " + error,
                           usb0 + ": instrument found (serial FT1A), updating",
                           usb0 + ": updated in M:SS"));
    EXPECT_THAT(lines, ::testing::Contains(usb1 + ": updated in M:SS").Times(1));
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[lines.size() - 2], "2 updated, 1 failed");
    EXPECT_EQ(lines.back(), "2 updated, 1 failed");
    const std::vector<std::string> own = lines_of(bench.output.recorded(), usb0);
    EXPECT_THAT(own, ::testing::Contains("Traceback (most recent call last):"));
    EXPECT_THAT(own, ::testing::Contains(error));

    const std::vector<const Instrument*> on_first = bench.on(usb0);
    ASSERT_EQ(on_first.size(), 2U);
    EXPECT_TRUE(on_first[0]->loader.flash().empty());
    bench.expect_release_in_place(*on_first[1]);
    ASSERT_EQ(bench.on(usb1).size(), 1U);
    bench.expect_release_in_place(*bench.on(usb1)[0]);
}

// The port of an update under way listed under another key (without its
// serial number, as a port named with -p is when the system does not list
// it) is that instrument: it is opened once, neither again while its update
// runs nor once it has ended.
TEST(StationSamePort, IsNotOpenedAgainUnderAnotherKey) {
    const ReleaseDir release;
    Bench bench(release);
    std::atomic<bool> erasing{false}, held{false};
    Rendezvous erase_goes_on(2);
    bench.on_connect = [&](const std::string&, Instrument& instrument) {
        instrument.on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with("sf erase") && !held.exchange(true)) {
                erasing = true;
                erase_goes_on.arrive_and_wait();
            }
        };
    };
    // With its serial number until it erases; then without, three looks
    // during the erase and three after the update's end.
    int other_looks = 0;
    std::atomic<int> looks_after{0};
    const auto look = [&]() -> std::vector<PortInfo> {
        if (!erasing) {
            return {ftdi(usb0, "FT1A")};
        }
        if (++other_looks == 3) {
            erase_goes_on.arrive_and_wait();
        }
        if (bench.output.reports() > 0) {
            ++looks_after;
        }
        return {ftdi(usb0)};
    };

    const FleetOutcome outcome = bench.watch(look, [&] { return looks_after >= 3 ? 1U : 0U; });

    EXPECT_FALSE(outcome.failed);
    EXPECT_THAT(
        station_lines(bench.output.recorded()),
        ElementsAre("Deploying firmware version 7-2.1",
                    "Watching for instruments (0403:6014); Ctrl-C ends",
                    usb0 + ": instrument found (serial FT1A), updating", usb0 + ": updated in M:SS",
                    "1 updated, 0 failed", "1 updated, 0 failed"));
    ASSERT_EQ(bench.on(usb0).size(), 1U);
    bench.expect_release_in_place(*bench.on(usb0)[0]);
}

// Ctrl-C twice at once, through the station's seam, while two update: each
// stops at its next read or write, its port closed, and the station ends with
// the tally.
TEST(StationStopped, StopsTheUpdatesUnderWayAndEndsWithTheTally) {
    const ReleaseDir release;
    Bench bench(release);
    std::atomic<bool> stop{false};
    Rendezvous both_erasing(2);
    bench.on_connect = [&](const std::string&, Instrument& instrument) {
        instrument.on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with("sf erase")) {
                both_erasing.arrive_and_wait();
                stop = true;
            }
        };
    };

    const FleetOutcome outcome = bench.watch(
        [] {
            return std::vector<PortInfo>{ftdi(usb0, "FT1A"), ftdi(usb1, "FT2B")};
        },
        [&stop] { return stop ? 2U : 0U; });

    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_THAT(station_lines(bench.output.recorded()),
                ElementsAre("Deploying firmware version 7-2.1",
                            "Watching for instruments (0403:6014); Ctrl-C ends",
                            usb0 + ": instrument found (serial FT1A), updating",
                            usb1 + ": instrument found (serial FT2B), updating",
                            interrupted_while(usb0, "erasing"), interrupted_while(usb1, "erasing"),
                            two_interrupted));
    for (const std::string& device : {usb0, usb1}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(bench.on(device).size(), 1U);
        const FakeBootLoader& loader = bench.on(device)[0]->loader;
        EXPECT_EQ(loader.wire().writes.back(), "sf erase $apu0_off +$apu0_len\r");
        EXPECT_TRUE(loader.wire().closed);
    }
}

// Two instruments under way, a third plugged in once Ctrl-C has come. Ctrl-C
// comes as both send their first erase, which waits for the station's line
// about it; a second one, in the second case, as both send their first
// write.
class StationCtrlC : public ::testing::TestWithParam<bool> {};

TEST_P(StationCtrlC, TheFirstLetsTheUpdatesUnderWayFinishTheSecondInterruptsThem) {
    const bool again = GetParam();
    const ReleaseDir release;
    const TempDir dir;
    Bench bench(release);
    std::atomic<unsigned> interrupts{0};
    Rendezvous both_erasing(2), both_writing(2);
    bench.on_connect = [&](const std::string&, Instrument& instrument) {
        instrument.on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with("sf erase $apu0")) {
                both_erasing.arrive_and_wait();
                interrupts = 1;
                bench.output.wait_for_line("Ctrl-C: ");
            } else if (again && bytes.starts_with("sf write $apu0")) {
                both_writing.arrive_and_wait();
                interrupts = 2;
            }
        };
    };
    int looks_after = 0;  // looks once Ctrl-C came
    const auto look = [&] {
        std::vector<PortInfo> ports = {ftdi(usb0, "FT1A"), ftdi(usb1, "FT2B")};
        if (interrupts > 0) {
            ++looks_after;
            ports.push_back(ftdi("/dev/ttyUSB2", "FT3C"));
        }
        return ports;
    };
    VirtualClock record_clock(bench.time);
    Recorder recorder(
        dir.path() / "records.jsonl",
        [](const std::string&) { return std::optional<std::string>(); }, record_clock);

    const FleetOutcome outcome = bench.watch(
        look, [&interrupts] { return interrupts.load(); }, &recorder);

    EXPECT_EQ(outcome.failed, again);
    EXPECT_EQ(outcome.interrupted, again);
    const std::vector<std::string> lines = station_lines(bench.output.recorded());
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 5),
                ElementsAre("Deploying firmware version 7-2.1",
                            "Watching for instruments (0403:6014); Ctrl-C ends",
                            usb0 + ": instrument found (serial FT1A), updating",
                            usb1 + ": instrument found (serial FT2B), updating",
                            "Ctrl-C: no new instruments; waiting for the 2 updates under way to "
                            "finish (Ctrl-C again interrupts them)"));
    const auto verdict = [again](const std::string& device) {
        return again ? interrupted_while(device, "writing") : device + ": updated in M:SS";
    };
    EXPECT_THAT(std::vector(lines.begin() + 5, lines.end() - 1),
                ::testing::UnorderedElementsAre(verdict(usb0), verdict(usb1)));
    EXPECT_EQ(lines.back(), again ? two_interrupted : "2 updated, 0 failed");
    EXPECT_LE(looks_after, 1);
    EXPECT_TRUE(bench.on("/dev/ttyUSB2").empty());

    const std::vector<nlohmann::json> records = read_records(dir.path() / "records.jsonl");
    ASSERT_EQ(records.size(), 2U);
    for (const nlohmann::json& record : records) {
        SCOPED_TRACE(record.dump());
        if (again) {
            EXPECT_EQ(record.at("result"), "interrupted");
            EXPECT_EQ(record.at("interrupted_step"), "write");
            EXPECT_EQ(record.at("interrupted_image"), "APU0");
        } else {
            EXPECT_EQ(record.at("result"), "updated");
            EXPECT_TRUE(record.at("interrupted_step").is_null());
            EXPECT_TRUE(record.at("interrupted_image").is_null());
        }
    }
    for (const std::string& device : {usb0, usb1}) {
        SCOPED_TRACE(device);
        ASSERT_EQ(bench.on(device).size(), 1U);
        if (again) {
            EXPECT_EQ(bench.on(device)[0]->loader.wire().writes.back(),
                      "sf write $apu0_addr $apu0_off $apu0_len\r");
        } else {
            bench.expect_release_in_place(*bench.on(device)[0]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Station, StationCtrlC, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Twice" : "Once"; });

// With no update under way, the first Ctrl-C ends the station at once.
TEST(StationCtrlCIdle, EndsTheStationAtOnce) {
    const ReleaseDir release;
    Bench bench(release);
    int looks = 0;
    const FleetOutcome outcome = bench.watch(
        [&looks] {
            ++looks;
            return std::vector<PortInfo>{};
        },
        [&looks] { return looks >= 3 ? 1U : 0U; });

    EXPECT_FALSE(outcome.failed || outcome.interrupted);
    EXPECT_EQ(looks, 3);
    EXPECT_THAT(
        station_lines(bench.output.recorded()),
        ElementsAre("Deploying firmware version 7-2.1",
                    "Watching for instruments (0403:6014); Ctrl-C ends", "0 updated, 0 failed"));
}

struct StepCase {
    const char* name;
    const char* command;  // Ctrl-C twice as it is sent
    bool verify;
    nlohmann::json step;
    nlohmann::json image;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StationInterruptedStep : public ::testing::TestWithParam<StepCase> {};

// The record of an update stopped by Ctrl-C names the step it was in, and
// the image of an image's step.
TEST_P(StationInterruptedStep, TheRecordNamesTheStep) {
    const StepCase& c = GetParam();
    const ReleaseDir release;
    const TempDir dir;
    Bench bench(release);
    std::atomic<unsigned> interrupts{0};
    bench.on_connect = [&](const std::string&, Instrument& instrument) {
        instrument.on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with(c.command)) {
                interrupts = 2;
            }
        };
    };
    VirtualClock record_clock(bench.time);
    Recorder recorder(
        dir.path() / "records.jsonl",
        [](const std::string&) { return std::optional<std::string>(); }, record_clock);

    const FleetOutcome outcome =
        bench.watch([] { return std::vector<PortInfo>{ftdi(usb0, "FT1A")}; },
                    [&interrupts] { return interrupts.load(); }, &recorder, c.verify);

    EXPECT_TRUE(outcome.interrupted);
    const std::vector<nlohmann::json> records = read_records(dir.path() / "records.jsonl");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].at("result"), "interrupted");
    EXPECT_EQ(records[0].at("interrupted_step"), c.step);
    EXPECT_EQ(records[0].at("interrupted_image"), c.image);
}

INSTANTIATE_TEST_SUITE_P(Station, StationInterruptedStep,
                         ::testing::Values(StepCase{"Restart", "stop", false, "restart", nullptr},
                                           StepCase{"Transfer", "loadx", false, "transfer", "APU0"},
                                           StepCase{"Check", "crc32", true, "check", "APU0"},
                                           StepCase{"Erase", "sf erase $apu1", false, "erase",
                                                    "APU1"},
                                           StepCase{"Write", "sf write $pl", false, "write", "PL"},
                                           StepCase{"Finish", "saveenv", false, "finish", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// A look that fails shows its error once while it keeps failing, and leaves
// what the station knows as it was: the instrument present before the
// failures is not updated again after them.
TEST(StationListing, AFailedLookIsShownOnceAndTheStationGoesOn) {
    const ReleaseDir release;
    Bench bench(release);
    int looks = 0;
    int seen_at = 0;  // the look at which the update had been reported
    std::atomic<bool> ended{false};
    const auto look = [&]() -> std::vector<PortInfo> {
        ++looks;
        if (looks <= 3) {
            throw OsError("Cannot list the serial ports: out of memory");
        }
        if (seen_at == 0 && bench.output.reports() == 1) {
            seen_at = looks;
        }
        if (seen_at != 0 && looks > seen_at && looks <= seen_at + 3) {
            throw OsError("Cannot list the serial ports: out of memory");
        }
        if (seen_at != 0 && looks > seen_at + 6) {
            ended = true;
        }
        return {ftdi(usb0, "FT1A")};
    };

    EXPECT_FALSE(bench.watch(look, [&ended] { return ended.load(); }).failed);

    const std::string error = "Error: Cannot list the serial ports: out of memory";
    EXPECT_THAT(
        station_lines(bench.output.recorded()),
        ElementsAre("Deploying firmware version 7-2.1",
                    "Watching for instruments (0403:6014); Ctrl-C ends", error,
                    usb0 + ": instrument found (serial FT1A), updating", usb0 + ": updated in M:SS",
                    "1 updated, 0 failed", error, "1 updated, 0 failed"));
    EXPECT_EQ(bench.on(usb0).size(), 1U);
}

// A bad release is found once, before any look.
TEST(StationRelease, AFailedCheckEndsTheStationBeforeItLooks) {
    const ReleaseDir release;
    std::filesystem::remove(release.path() / "cpu1.bin");
    Bench bench(release);
    bool looked = false;
    EXPECT_THROW_MSG_THAT(bench.watch(
                              [&looked] {
                                  looked = true;
                                  return std::vector<PortInfo>{ftdi(usb0, "FT1A")};
                              },
                              {}),
                          OsError, ::testing::StartsWith("[Errno 2] No such file or directory"));
    EXPECT_FALSE(looked);
    EXPECT_THAT(station_lines(bench.output.recorded()),
                ElementsAre("Deploying firmware version 7-2.1"));
}

}  // namespace

}  // namespace kelo2
