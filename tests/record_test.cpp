// The record of each instrument (--record): whole runs of the program against
// the fake boot loader in virtual time, the record file read back as JSON
// Lines and checked field by field for each way a run ends; the pieces it is
// made of (the times in UTC, the serial number, the counters' form).

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "base/program_version.hpp"
#include "base/utc_text.hpp"
#include "cli/main.hpp"
#include "serial/device_discovery.hpp"
#include "serial/windows_ports.hpp"
#include "support/boot_loader_session.hpp"
#include "support/program_on_fake.hpp"
#include "support/release_dir.hpp"
#include "support/rendezvous.hpp"
#include "support/temp_dir.hpp"
#include "support/watched_instrument.hpp"
#include "update/fleet_update.hpp"
#include "update/record_line.hpp"
#include "update/recorder.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

using Json = nlohmann::json;

const std::string device = "/dev/ttyKELO";

// The system's ports as the tests list them: the instrument's bridge with its
// serial number, and a port of another kind.
const std::vector<PortInfo> ports = {
    {"/dev/ttyS0", "ttyS0", "n/a"},
    {device, "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"},
};

std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a file, one a line; every line must end with its line end.
std::vector<Json> read_records(const std::filesystem::path& file) {
    const std::string text = text_of(file);
    std::vector<Json> records;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without its end: " << text.substr(start);
            break;
        }
        records.push_back(Json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

// The moment that time's virtual clock shows now, as a record writes it.
std::string now_text(const VirtualTime& time) {
    return utc_text(time.utc_start +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(time.now)));
}

// One instrument, the fake boot loader on a virtual clock, and runs of the
// program for it that keep their records in a file of the test's own.
struct RecordedRun : VirtualInstrument {
    explicit RecordedRun(const ReleaseDir& release) : data_dir(release.path()) {}

    // Runs the program with args, -w and the instrument's port; with
    // --record FILE unless recorded is false.
    int main(std::vector<std::string> args, bool recorded = true) {
        if (recorded) {
            args.insert(args.end(), {"--record", path_text(file)});
        }
        return run(output, std::move(args), data_dir,
                   {.list_ports = [] { return ports; },
                    .clock = std::make_shared<VirtualClock>(time)});
    }

    // The one record in the file.
    Json record() const {
        const std::vector<Json> records = read_records(file);
        EXPECT_EQ(records.size(), 1U);
        return records.empty() ? Json() : records.front();
    }

    // Puts the release's image of table row i in its flash region.
    void flash_holds(const ReleaseDir& release, std::size_t i) {
        loader.put_flash(release_binaries()[i].flash, release.images[i]);
    }

    std::filesystem::path data_dir;
    TempDir dir;
    std::filesystem::path file = dir / "records.jsonl";
    FakeOutput output;
};

// What a record tells of the instrument and its boot loader, up to its
// images: every field but the images, the end time and the result's.
void expect_instrument(const Json& record, const std::optional<std::string>& serial_number,
                       const Json& updates_before, const Json& updates_after) {
    EXPECT_EQ(record.at("program_version"), program_version);
    EXPECT_EQ(record.at("release_version"), "7-2.1");
    EXPECT_EQ(record.at("start_time"), "2026-12-17T11:00:00Z");
    EXPECT_EQ(record.at("port"), device);
    EXPECT_EQ(record.at("serial_number"), serial_number ? Json(*serial_number) : Json(nullptr));
    EXPECT_EQ(record.at("boot_loader_version"), "1.4.2");
    EXPECT_EQ(record.at("updates_before"), updates_before);
    EXPECT_EQ(record.at("updates_after"), updates_after);
}

// The seconds that an image's steps took, or none for a step not taken.
struct StepTimes {
    std::optional<double> transfer_s;
    std::optional<double> erase_s;
    std::optional<double> write_s;
    std::optional<double> check_s;
};

// The steps' times of the release's images with the fake boot loader at the
// steady pace, where every drain ends with a silent second, every reply is
// read in a window of a second, and the flash takes 1 s for 1,000,000 bytes
// (3000, 2048 and 1500 bytes here): whole seconds and the flash's time, to
// the millisecond. The first transfer also drains the answer of sf probe.
const std::vector<StepTimes> written = {
    {6, 3.003, 2.003, {}},
    {5, 3.002, 2.002, {}},
    {5, 3.002, 2.002, {}},
};
// With --verify: the CRC-32 of RAM after the transfer (3 s), the flash read
// back (2 s and the flash's time) and its CRC-32 (2 s) after the write.
const std::vector<StepTimes> verified = {
    {6, 3.003, 2.003, 7.003},
    {5, 3.002, 2.002, 7.002},
    {5, 3.002, 2.002, 7.001},
};
// --compare: each flash region read back (2 s and the flash's time) and its
// CRC-32 (2 s); the first also drains sf probe's answer.
const std::vector<StepTimes> compared = {
    {{}, {}, {}, 5.003},
    {{}, {}, {}, 4.002},
    {{}, {}, {}, 4.002},
};

// Each step's time to the millisecond, the record's resolution, or null.
void expect_time(const Json& image, const char* field, std::optional<double> expected) {
    SCOPED_TRACE(field);
    if (!expected) {
        EXPECT_TRUE(image.at(field).is_null()) << image.at(field);
        return;
    }
    ASSERT_TRUE(image.at(field).is_number()) << image.at(field);
    EXPECT_DOUBLE_EQ(image.at(field).get<double>(), *expected);
}

// The record's images: the release's, in table order, with their sizes and
// CRC-32s, whether each was verified or skipped, and each step's time.
void expect_images(const Json& record, const ReleaseDir& release,
                   const std::vector<StepTimes>& times, bool verified = false,
                   const std::vector<bool>& skipped = {false, false, false}) {
    const std::vector<std::string> names = {"APU0", "APU1", "PL"};
    const std::vector<std::string> files = {"cpu0.bin", "cpu1.bin", "kelo2.bit.conv"};
    ASSERT_EQ(record.at("images").size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const Json& image = record.at("images").at(i);
        EXPECT_EQ(image.at("name"), names[i]);
        EXPECT_EQ(image.at("file"), files[i]);
        EXPECT_EQ(image.at("size"), release.images[i].size());
        EXPECT_EQ(image.at("crc32"), fmt::format("{:08x}", crc32(release.images[i])));
        EXPECT_EQ(image.at("verified"), verified && !skipped[i]);
        EXPECT_EQ(image.at("skipped"), skipped[i]);
        expect_time(image, "transfer_s", times[i].transfer_s);
        expect_time(image, "erase_s", times[i].erase_s);
        expect_time(image, "write_s", times[i].write_s);
        expect_time(image, "check_s", times[i].check_s);
    }
}

// --- One instrument: every way its run ends ------------------------------

struct UpdatedCase {
    const char* name;
    bool verify;
    std::string end_time;
};

void PrintTo(const UpdatedCase& c, std::ostream* os) { *os << c.name; }

class RecordOfAnUpdate : public ::testing::TestWithParam<UpdatedCase> {};

// The record holds the whole update; the output is the one without --record.
TEST_P(RecordOfAnUpdate, HoldsEveryStepItsTimeAndTheCounters) {
    const UpdatedCase& c = GetParam();
    const ReleaseDir release;
    RecordedRun run(release);
    std::vector<std::string> args;
    if (c.verify) {
        args.push_back("--verify");
    }

    EXPECT_EQ(run.main(args), 0);

    const Json record = run.record();
    expect_instrument(record, "FT1A", 7, 8);
    EXPECT_EQ(record.at("end_time"), now_text(run.time));
    EXPECT_EQ(record.at("end_time"), c.end_time);
    expect_images(record, release, c.verify ? verified : written, c.verify);
    EXPECT_EQ(record.at("result"), "updated");
    EXPECT_TRUE(record.at("message").is_null());
    EXPECT_EQ(text_of(run.file).back(), '\n');

    RecordedRun unrecorded(release);
    EXPECT_EQ(unrecorded.main(args, false), 0);
    EXPECT_EQ(run.output.text(), unrecorded.output.text());
    EXPECT_EQ(run.output.err_text(), unrecorded.output.err_text());
    EXPECT_FALSE(std::filesystem::exists(unrecorded.file));
}

INSTANTIATE_TEST_SUITE_P(Record, RecordOfAnUpdate,
                         ::testing::Values(UpdatedCase{"Written", false, "2026-12-17T11:00:52Z"},
                                           UpdatedCase{"Verified", true, "2026-12-17T11:01:10Z"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The erase of the second image fails: the first image's steps and the boot
// loader's version are in the record, nothing after the failure is.
TEST(RecordOfAFailure, KeepsWhatWasDoneAndTheMessage) {
    const ReleaseDir release;
    RecordedRun run(release);
    run.loader.faults.boot_loader.replies["sf erase $apu1_off"] =
        "sf erase $apu1_off +$apu1_len\r\nSF: 2048 bytes @ 0xe00000 Erased: ERROR\r\n=> ";

    std::string message;
    try {
        run.main({});
        ADD_FAILURE() << "the update did not fail";
    } catch (const RuntimeError& failure) {
        message = failure.what();
    }

    EXPECT_THAT(message, StartsWith("Erase flash failed: b'sf erase $apu1_off +$apu1_len"));
    const Json record = run.record();
    expect_instrument(record, "FT1A", nullptr, nullptr);
    EXPECT_EQ(record.at("end_time"), now_text(run.time));
    expect_images(record, release, {written[0], {written[1].transfer_s, {}, {}, {}}, {}});
    EXPECT_EQ(record.at("result"), "failed");
    EXPECT_EQ(record.at("message"), message);
    EXPECT_TRUE(record.at("interrupted_step").is_null());
    EXPECT_TRUE(record.at("interrupted_image").is_null());
}

struct CompareCase {
    const char* name;
    bool differs;
    int status;
    std::string result;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class RecordOfAComparison : public ::testing::TestWithParam<CompareCase> {};

// A comparison reads every region back and counts no update.
TEST_P(RecordOfAComparison, HoldsTheVerdictAndEachCheck) {
    const CompareCase& c = GetParam();
    const ReleaseDir release;
    RecordedRun run(release);
    for (std::size_t i = 0; i < 3; ++i) {
        if (c.differs && i == 1) {
            Bytes held = release.images[i];
            held[5] ^= 0x01;
            run.loader.put_flash(release_binaries()[i].flash, held);
        } else {
            run.flash_holds(release, i);
        }
    }

    EXPECT_EQ(run.main({"--compare"}), c.status);

    const Json record = run.record();
    expect_instrument(record, "FT1A", nullptr, nullptr);
    EXPECT_EQ(record.at("end_time"), now_text(run.time));
    expect_images(record, release, compared);
    EXPECT_EQ(record.at("result"), c.result);
    EXPECT_TRUE(record.at("message").is_null());
}

INSTANTIATE_TEST_SUITE_P(Record, RecordOfAComparison,
                         ::testing::Values(CompareCase{"Matches", false, 0, "matches"},
                                           CompareCase{"Differs", true, differs_status, "differs"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --only-changed: with every image in place nothing is transferred, erased or
// written, and the closing steps still count the update.
TEST(RecordOfOnlyChanged, EveryImageInPlaceIsSkipped) {
    const ReleaseDir release;
    RecordedRun run(release);
    for (std::size_t i = 0; i < 3; ++i) {
        run.flash_holds(release, i);
    }

    EXPECT_EQ(run.main({"--only-changed", "--verify"}), 0);

    const Json record = run.record();
    expect_instrument(record, "FT1A", 7, 8);
    // Each read-back after the first also drains the echoes of the variables
    // set for the image before it.
    const std::vector<StepTimes> times = {
        {{}, {}, {}, 5.003},
        {{}, {}, {}, 5.002},
        {{}, {}, {}, 5.002},
    };
    expect_images(record, release, times, true, {true, true, true});
    EXPECT_EQ(record.at("result"), "skipped");
    EXPECT_EQ(run.loader.saved_env().at("firmware_updates"), "8");
}

// One image in place: it alone is skipped, and the update is an update.
TEST(RecordOfOnlyChanged, OneImageInPlaceIsSkippedInAnUpdate) {
    const ReleaseDir release;
    RecordedRun run(release);
    run.flash_holds(release, 1);

    EXPECT_EQ(run.main({"--only-changed"}), 0);

    const Json record = run.record();
    expect_instrument(record, "FT1A", 7, 8);
    // The first transfer comes after a read-back instead of sf probe; the
    // last read-back drains the echoes of the skipped image's variables.
    const std::vector<StepTimes> times = {
        {5, 3.003, 2.003, 5.003},
        {{}, {}, {}, 4.002},
        {5, 3.002, 2.002, 5.002},
    };
    expect_images(record, release, times, false, {false, true, false});
    EXPECT_EQ(record.at("result"), "updated");
}

// Records join what the file holds, run after run; one that cannot be
// written costs the run its status, not its update.
TEST(RecordFile, KeepsItsLinesAndTakesOneMoreEachRun) {
    const ReleaseDir release;
    RecordedRun run(release);
    const std::string earlier = "{\"result\":\"updated\",\"port\":\"COM5\"}\n";
    std::ofstream(run.file, std::ios::binary) << earlier;

    EXPECT_EQ(run.main({}), 0);
    for (std::size_t i = 0; i < 3; ++i) {
        run.flash_holds(release, i);
    }
    EXPECT_EQ(run.main({"--compare"}), 0);

    const std::string text = text_of(run.file);
    EXPECT_THAT(text, StartsWith(earlier));
    const std::vector<Json> records = read_records(run.file);
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[1].at("result"), "updated");
    EXPECT_EQ(records[2].at("result"), "matches");
    EXPECT_LE(records[1].at("end_time").get<std::string>(),
              records[2].at("start_time").get<std::string>());
}

// --- Several instruments ---------------------------------------------------

// Instruments by device, each a fake boot loader on a virtual clock of its
// own; the records' times of day come from a clock of their own.
struct RecordedFleet {
    RecordedFleet(const ReleaseDir& release, const std::vector<std::string>& devices)
        : data_dir(release.path()) {
        for (const std::string& name : devices) {
            instruments.emplace(name, std::make_unique<Instrument>());
        }
    }

    using Instrument = WatchedInstrument;

    ConnectionFactory connections() {
        return [this](Output& output, const std::string& name, unsigned verbosity, Pace pace) {
            ++connected;
            Instrument& instrument = *instruments.at(name);
            return std::make_unique<Connection>(
                output, name, 921600, verbosity,
                [&instrument](const std::string&, unsigned) {
                    return std::make_unique<Instrument::WatchedPort>(instrument);
                },
                std::make_unique<VirtualClock>(instrument.time), pace);
        };
    }

    int main(std::vector<std::string> args, const std::vector<PortInfo>& listing) {
        args.insert(args.end(), {"-w", "--record", path_text(file)});
        return Main(output, release_binaries(),
                    {.args = args,
                     .data_dir = data_dir,
                     .connect = connections(),
                     .list_ports = [listing] { return listing; },
                     .clock = std::make_shared<VirtualClock>(record_time)})
            .run();
    }

    // The records by port.
    std::map<std::string, Json> records() const {
        std::map<std::string, Json> by_port;
        for (const Json& record : read_records(file)) {
            by_port[record.at("port").get<std::string>()] = record;
        }
        return by_port;
    }

    std::filesystem::path data_dir;
    std::map<std::string, std::unique_ptr<Instrument>> instruments;
    std::atomic<int> connected{0};  // connections made to any of them
    VirtualTime record_time;
    TempDir dir;
    std::filesystem::path file = dir / "records.jsonl";
    FakeOutput output;
};

const std::vector<std::string> three = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"};

const std::vector<PortInfo> fleet_ports = {
    {"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"},
    {"/dev/ttyUSB1", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT2B"},
    {"/dev/ttyUSB2", "Single RS232-HS", "USB VID:PID=0403:6014"},
};

// A file that cannot be opened for appending fails every kind of run that
// takes --record before any port opens, with the file and the system's
// reason; nothing is made in its place.
TEST(RecordFile, ThatCannotBeOpenedFailsTheRunBeforeAnyPortOpens) {
    const ReleaseDir release;
    const std::vector<std::string> two = {three[0], three[1]};
    struct Place {
        const char* name;
        std::function<std::filesystem::path(const TempDir& dir)> file;
    };
    const std::vector<Place> places{
        {"a folder of that name",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir / "records.jsonl");
             return dir / "records.jsonl";
         }},
        {"a missing folder", [](const TempDir& dir) { return dir / "shift" / "records.jsonl"; }},
    };
    const std::vector<std::vector<std::string>> runs{
        {"-p", two[0]}, {"-p", two[0], "-p", two[1]}, {"--all"}, {"--compare", "--all"},
        {"--watch"},
    };
    // A station that kept the record file it cannot open would run until
    // Ctrl-C: it comes last.
    for (const std::vector<std::string>& args : runs) {
        for (const Place& place : places) {
            SCOPED_TRACE(::testing::Message()
                         << place.name << ", " << ::testing::PrintToString(args));
            RecordedFleet fleet(release, two);
            fleet.file = place.file(fleet.dir);
            const bool folder = std::filesystem::is_directory(fleet.file);
            try {
                fleet.main(args, fleet_ports);
                ADD_FAILURE() << "the run did not fail";
            } catch (const OsError& failure) {
                const std::string start =
                    "Cannot open the record file " + path_text(fleet.file) + ": ";
                EXPECT_THAT(failure.what(), StartsWith(start));
                EXPECT_GT(std::string(failure.what()).size(), start.size());
                EXPECT_THAT(failure.hint(), ::testing::HasSubstr("--record"));
            }
            EXPECT_EQ(fleet.connected, 0);
            EXPECT_THAT(output_texts(fleet.output),
                        ElementsAre(args.front() == "--compare" ? "Comparing KELO-II firmware..."
                                                                : "Updating KELO-II firmware..."));
            EXPECT_EQ(std::filesystem::is_directory(fleet.file), folder);
            EXPECT_EQ(std::filesystem::exists(fleet.file), folder);
        }
    }
}

// A file that stops taking records during the run (here its folder goes away
// as the instrument is reset): the error line comes where the record would
// have been written, the update is done and the run ends with status 1.
TEST(RecordFile, ThatCannotBeWrittenAnyMoreFailsTheRunButNotTheUpdate) {
    const ReleaseDir release;
    for (const bool compare : {false, true}) {
        SCOPED_TRACE(compare ? "--compare" : "update");
        RecordedFleet fleet(release, {device});
        fleet.file = fleet.dir / "shift" / "records.jsonl";
        std::filesystem::create_directory(fleet.file.parent_path());
        WatchedInstrument& instrument = *fleet.instruments.at(device);
        if (compare) {
            for (std::size_t i = 0; i < 3; ++i) {
                instrument.loader.put_flash(release_binaries()[i].flash, release.images[i]);
            }
        }
        instrument.on_write = [&fleet](const Bytes& bytes) {
            if (bytes.starts_with("reset")) {
                std::filesystem::remove_all(fleet.file.parent_path());
            }
        };
        std::vector<std::string> args{"-p", device};
        if (compare) {
            args.push_back("--compare");
        }

        EXPECT_EQ(fleet.main(args, ports), 1);

        const std::vector<std::string> lines = output_texts(fleet.output);
        const std::string error =
            "Error: Cannot write the record to " + path_text(fleet.file) + ": ";
        ASSERT_GE(lines.size(), 3U);
        EXPECT_EQ(lines[lines.size() - 3], "Rebooting device");
        EXPECT_THAT(lines[lines.size() - 2], StartsWith(error));
        EXPECT_GT(lines[lines.size() - 2].size(), error.size());
        EXPECT_EQ(lines.back(), compare ? "Comparison finished" : "Update finished");
        EXPECT_EQ(instrument.loader.saved_env().count("firmware_updates"), compare ? 0U : 1U);
        EXPECT_FALSE(std::filesystem::exists(fleet.file.parent_path()));
    }
}

// Three at once, the second of whose erases fails: a whole line each, with
// its own port, serial number, result and steps.
TEST(RecordsOfSeveral, EachInstrumentGetsItsOwnWholeLine) {
    const ReleaseDir release;
    RecordedFleet fleet(release, three);
    fleet.instruments.at(three[1])->loader.faults.boot_loader.erase_status = "ERROR";

    EXPECT_EQ(fleet.main({"--all", "--verify"}, fleet_ports), 1);

    const std::map<std::string, Json> records = fleet.records();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records.at(three[0]).at("serial_number"), "FT1A");
    EXPECT_EQ(records.at(three[1]).at("serial_number"), "FT2B");
    EXPECT_TRUE(records.at(three[2]).at("serial_number").is_null());
    for (const std::string& name : {three[0], three[2]}) {
        SCOPED_TRACE(name);
        const Json& record = records.at(name);
        EXPECT_EQ(record.at("result"), "updated");
        EXPECT_EQ(record.at("updates_after"), 8);
        expect_images(record, release, verified, true);
    }
    const Json& failed = records.at(three[1]);
    EXPECT_EQ(failed.at("result"), "failed");
    EXPECT_THAT(failed.at("message").get<std::string>(),
                StartsWith("Erase flash failed: b'sf erase $apu0_off +$apu0_len"));
    expect_images(failed, release, {{verified[0].transfer_s, {}, {}, 3}, {}, {}});
    EXPECT_TRUE(failed.at("updates_before").is_null());
    for (const auto& [name, record] : records) {
        EXPECT_EQ(record.at("start_time"), "2026-12-17T11:00:00Z");
        EXPECT_EQ(record.at("end_time"), "2026-12-17T11:00:00Z");
        EXPECT_EQ(record.at("boot_loader_version"), "1.4.2");
    }
}

// -p names a port that the listing lacks: no serial number. A record that
// cannot be written (the file's folder went away as both were reset) is a
// line of the run's own, after which the others go on.
TEST(RecordsOfSeveral, ThatCannotBeWrittenAreRunLinesAndTheStatusIsOne) {
    const ReleaseDir release;
    const std::vector<std::string> two = {three[0], "/dev/ttyACM7"};
    RecordedFleet fleet(release, two);
    fleet.file = fleet.dir / "shift" / "records.jsonl";
    std::filesystem::create_directory(fleet.file.parent_path());
    // One of them removes the folder while both wait: two removals at once
    // may both fail on Windows, where a folder that another handle reads
    // cannot go.
    Rendezvous both_resetting(2);
    Rendezvous removed(2);
    for (const std::string& name : two) {
        fleet.instruments.at(name)->on_write = [&, name](const Bytes& bytes) {
            if (bytes.starts_with("reset")) {
                both_resetting.arrive_and_wait();
                if (name == two[0]) {
                    std::filesystem::remove_all(fleet.file.parent_path());
                }
                removed.arrive_and_wait();
            }
        };
    }

    EXPECT_EQ(fleet.main({"-p", two[0], "-p", two[1]}, fleet_ports), 1);

    const std::string error = "Error: Cannot write the record to " + path_text(fleet.file) + ": ";
    std::vector<std::string> own;
    for (const std::string& line : output_lines(fleet.output)) {
        if (!line.starts_with("[")) {
            own.push_back(line.starts_with(error) ? error : line.substr(0, line.find("  ")));
        }
    }
    EXPECT_THAT(own, ElementsAre("Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
                                 error, error, two[0], two[1], "Update finished"));
    for (const std::string& name : two) {
        EXPECT_EQ(fleet.instruments.at(name)->loader.saved_env().at("firmware_updates"), "8");
    }

    RecordedFleet again(release, two);
    EXPECT_EQ(again.main({"-p", two[0], "-p", two[1], "--compare"}, fleet_ports), 3);
    EXPECT_TRUE(again.records().at(two[1]).at("serial_number").is_null());
    EXPECT_EQ(again.records().at(two[0]).at("serial_number"), "FT1A");
}

// Ctrl-C through the runner's seam, as each sends its first erase: every
// record says interrupted, with the transfer that was done and nothing after.
TEST(RecordsOfSeveral, InterruptedOnesSaySo) {
    const ReleaseDir release;
    RecordedFleet fleet(release, three);
    std::atomic<bool> stop{false};
    Rendezvous all_erasing(static_cast<std::ptrdiff_t>(three.size()));
    for (const std::string& name : three) {
        fleet.instruments.at(name)->on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with("sf erase")) {
                all_erasing.arrive_and_wait();
                stop = true;
            }
        };
    }
    Apps apps(fleet.output, release_binaries(),
              {.data_dir = release.path(), .fw_version = "7-2.1", .connect = fleet.connections()});
    VirtualClock clock(fleet.record_time);
    Recorder recorder(
        fleet.file, [](const std::string& name) { return usb_serial_number(fleet_ports, name); },
        clock);
    FleetUpdate runner(
        fleet.output, apps, [] { return three; }, [&stop] { return stop.load(); });
    runner.record_to(recorder);

    const FleetOutcome outcome = runner.update(false);

    EXPECT_TRUE(outcome.interrupted);
    EXPECT_FALSE(outcome.record_lost);
    const std::map<std::string, Json> records = fleet.records();
    ASSERT_EQ(records.size(), 3U);
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        EXPECT_EQ(record.at("result"), "interrupted");
        EXPECT_TRUE(record.at("message").is_null());
        EXPECT_EQ(record.at("interrupted_step"), "erase");
        EXPECT_EQ(record.at("interrupted_image"), "APU0");
        EXPECT_EQ(record.at("boot_loader_version"), "1.4.2");
        EXPECT_TRUE(record.at("updates_before").is_null());
        EXPECT_TRUE(record.at("updates_after").is_null());
        expect_images(record, release, {{written[0].transfer_s, {}, {}, {}}, {}, {}});
    }
}

// --- The pieces ---------------------------------------------------------------

TEST(UtcText, IsIso8601ToTheSecond) {
    using std::chrono::sys_days;
    using namespace std::chrono_literals;
    EXPECT_EQ(utc_text(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utc_text(sys_days{std::chrono::year{2026} / 12 / 17} + 5h + 33min + 3999ms),
              "2026-12-17T05:33:03Z");
    EXPECT_EQ(utc_text(sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s),
              "2024-02-29T23:59:59Z");
    EXPECT_EQ(utc_text(sys_days{std::chrono::year{2100} / 1 / 1}), "2100-01-01T00:00:00Z");
}

// The serial number as the listing's hardware id carries it, on Linux and in
// Windows' two forms; none for a port that is not listed or has none.
TEST(UsbSerialNumber, ComesFromTheListingsHardwareId) {
    const std::vector<PortInfo> listing = {
        {"/dev/ttyUSB0", "Single RS232-HS", "USB VID:PID=0403:6014 SER=FT1A"},
        {"/dev/ttyUSB1", "Single RS232-HS", "USB VID:PID=0403:6014"},
        {"/dev/ttyS0", "ttyS0", "n/a"},
        {"COM5", "USB Serial Port (COM5)",
         usb_hardware_id("FTDIBUS\\COMPORT&VID_0403&PID_6014",
                         "FTDIBUS\\VID_0403+PID_6014+FT1234XYZA\\0000", "")},
        {"COM12", "USB Serial Device (COM12)",
         usb_hardware_id("USB\\VID_0403&PID_6014&REV_0900", "USB\\VID_0403&PID_6014\\FT1234XYZ",
                         "")},
    };
    EXPECT_EQ(usb_serial_number(listing, "/dev/ttyUSB0"), "FT1A");
    EXPECT_EQ(usb_serial_number(listing, "/dev/ttyUSB1"), std::nullopt);
    EXPECT_EQ(usb_serial_number(listing, "/dev/ttyS0"), std::nullopt);
    EXPECT_EQ(usb_serial_number(listing, "/dev/ttyUSB9"), std::nullopt);
    EXPECT_EQ(usb_serial_number(listing, "COM5"), "FT1234XYZA");
    EXPECT_EQ(usb_serial_number(listing, "COM12"), "FT1234XYZ");
}

// The counter's digits as a number, as text once they pass what one holds.
TEST(RecordLine, WritesTheCountersAsNumbers) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"7", 7},
        {"0041", 41},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", "18446744073709551616"},
    };
    for (const auto& [digits, expected] : cases) {
        SCOPED_TRACE(digits);
        InstrumentRecord record;
        record.updates_before = digits;
        const std::string line = record_line(record);
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(Json::parse(line).at("updates_before"), expected);
        EXPECT_TRUE(Json::parse(line).at("updates_after").is_null());
    }
}

}  // namespace

}  // namespace kelo2
