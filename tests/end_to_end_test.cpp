// The built update-firmware against the simulated instrument, kelo2-sim, on
// a pseudo-terminal, in real time. Each test starts both programs from a
// temporary working directory with its own release in prebuilt/, then looks
// at the exit status, the output and what the instrument's flash and saved
// environment were left with.

#include "base/program_version.hpp"
#include "base/utc_text.hpp"
#include "checksum.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "support/child_process.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"
#include "support/update_run.hpp"
#include "verdict.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelo2 {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// kelo2-sim serving one instrument whose flash and saved environment live
// in files of the test's directory. It ends with the test process at the
// latest (--exit-with-parent).
class Simulator {
public:
    Simulator(const TempDir& dir, const std::vector<std::string>& options)
        : _flash(dir.path() / "flash.bin"), _environment(dir.path() / "env.txt") {
        std::vector<std::string> argv = {KELO2_SIM_EXE,         "--flash",
                                         _flash.string(),       "--env",
                                         _environment.string(), "--exit-with-parent"};
        argv.insert(argv.end(), options.begin(), options.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const int in = open_file("/dev/null", O_RDONLY);
        _child.emplace(argv, dir.path(), in, out[1], STDERR_FILENO);
        close(in);
        close(out[1]);
        _out = out[0];
        _device = _first_line(10s);
    }
    ~Simulator() {
        _child.reset();
        close(_out);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& device() const { return _device; }
    const fs::path& flash() const { return _flash; }
    const fs::path& environment() const { return _environment; }

    // Switches the instrument's power off or on.
    void power(bool on) { _child->signal(on ? SIGUSR2 : SIGUSR1); }

    // Stops the simulator as a user would; its exit status, which is 0 when
    // it served to the end without a fault of its own.
    std::optional<int> stop() {
        _child->signal(SIGTERM);
        return _child->wait(10s);
    }

private:
    std::string _first_line(std::chrono::seconds limit) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd fd{_out, POLLIN, 0};
            if (left <= 0ms || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error("kelo2-sim printed no device: " + text);
            char buffer[256];
            const ssize_t n = read(_out, buffer, sizeof buffer);
            if (n <= 0)
                throw std::runtime_error("kelo2-sim ended before it printed its device: " + text);
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.substr(0, text.find('\n'));
    }

    fs::path _flash;
    fs::path _environment;
    std::optional<ChildProcess> _child;
    int _out = -1;
    std::string _device;
};

// The lines of a failed run's standard output before its failure trace.
std::vector<std::string> before_trace(const std::vector<std::string>& out) {
    std::vector<std::string> lines;
    for (const std::string& line : out) {
        if (line == "Traceback (most recent call last):")
            break;
        lines.push_back(without_times(line));
    }
    return lines;
}

const Sizes release_sizes = {1'081'416, 258'120, 7'797'692};

// A flash that holds an older release of the same sizes, so that an image
// written without an erase first leaves the AND of old and new, and a run
// that fails early must leave the old images as they were.
void write_old_flash(const fs::path& file, const Sizes& sizes) {
    std::string flash(kelo2sim::Flash::size, '\xFF');
    for (std::size_t i = 0; i < slots.size(); ++i)
        flash.replace(slots[i].flash, sizes[i],
                      sample_image(sizes[i], static_cast<std::uint32_t>(100 + i)));
    std::ofstream(file, std::ios::binary) << flash;
}

// The simulator's options for an instrument with a known version and count.
const std::vector<std::string> instrument_options = {"--tavrin-ver", "3.2.1", "--firmware-updates",
                                                     "41"};

// Standard output of a whole update at verbosity 0, times left out.
std::vector<std::string> whole_update_lines(const std::string& device) {
    return kelo2::whole_update_lines(device, "3.2.1", 42);
}

// The simulator's verdict: every image at its offset, its three variables,
// the boot command and the counter one up, all in the saved environment.
void expect_release_in_place(const TempDir& dir, const Simulator& sim, const Sizes& sizes) {
    std::vector<kelo2sim::ImageCheck> images;
    std::vector<kelo2sim::VariableCheck> variables;
    for (const Slot& slot : slots)
        images.push_back({slot.flash, dir.path() / "prebuilt" / slot.filename});
    for (const auto& [name, value] : image_variables(sizes)) variables.push_back({name, value});
    variables.push_back({"bootcmd", "run boot_full"});
    variables.push_back({"firmware_updates", "42"});
    std::ostringstream verdict;
    EXPECT_TRUE(
        kelo2sim::check_instrument(sim.flash(), sim.environment(), images, variables, verdict))
        << verdict.str();
}

struct UpdateCase {
    std::string name;
    Sizes sizes;
    bool no_wait;
    std::chrono::seconds limit;
    std::vector<std::string> args = {};      // beyond --port DEVICE; the output stays the same
    std::vector<std::string> sim_args = {};  // how the instrument boots, beside its environment
};

class EndToEndUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(EndToEndUpdate, PutsEveryImageAndVariableInPlace) {
    const UpdateCase& c = GetParam();
    const TempDir dir;
    write_release(dir, c.sizes);
    write_old_flash(dir.path() / "flash.bin", c.sizes);
    std::vector<std::string> sim_args = instrument_options;
    sim_args.insert(sim_args.end(), c.sim_args.begin(), c.sim_args.end());
    Simulator sim(dir, sim_args);

    std::vector<std::string> args = {"--port", sim.device()};
    if (c.no_wait)
        args.push_back("-w");
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = run_program(dir.path(), args, c.limit);

    EXPECT_EQ(run.status, 0);
    std::vector<std::string> expected = whole_update_lines(sim.device());
    if (!c.no_wait)
        expected.push_back("(Press Enter to close)");
    std::vector<std::string> shown;
    for (const std::string& line : run.out_lines()) shown.push_back(without_times(line));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(run.err, "");  // a clean transfer writes nothing on standard error
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, c.sizes);
}

INSTANTIATE_TEST_SUITE_P(
    RealTime, EndToEndUpdate,
    testing::Values(
        UpdateCase{"SmallImages", small_sizes, true, 150s},
        UpdateCase{"ImagesOfTheReleaseSizes", release_sizes, true, 240s},
        UpdateCase{"WithoutNoWaitPromptsAndEndsAtEndOfInput", small_sizes, false, 150s},
        UpdateCase{"FastSmallImages", small_sizes, true, 150s, {"--fast"}},
        UpdateCase{"FastImagesOfTheReleaseSizes", release_sizes, true, 240s, {"--fast"}},
        UpdateCase{"FastSmallImagesOnAFasterLine",
                   small_sizes,
                   true,
                   150s,
                   {"--fast", "--baud", "3000000"}},
        // The restart's stops go as each stage has printed: past a
        // bridge that holds bytes, a U-Boot that loads for a while and
        // whose banner pauses (a stop before its prompt is lost), and
        // its countdown.
        UpdateCase{"FastThroughASlowBootChain",
                   small_sizes,
                   true,
                   150s,
                   {"--fast"},
                   {"--latency-timer", "16", "--uboot-load-time", "1", "--banner-pause", "0.2"}},
        UpdateCase{"FastThroughACountdown",
                   small_sizes,
                   true,
                   150s,
                   {"--fast"},
                   {"--latency-timer", "16", "--autoboot", "countdown", "--banner-pause", "0.2"}}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// A whole update with --progress and standard error on a terminal: one
// progress line per transfer, drawn at its start and ended with its last
// state; standard output as without the option.
TEST(EndToEndProgress, RealTimeDrawsALinePerTransferOnATerminal) {
    const TempDir dir;
    write_release(dir, small_sizes);
    Simulator sim(dir, instrument_options);
    PseudoTerminal terminal;

    const Finished run = run_program(dir.path(), {"--port", sim.device(), "-w", "--progress"}, 150s,
                                     {.in = {}, .err = terminal.slave_fd()});

    EXPECT_EQ(run.status, 0);
    std::vector<std::string> shown;
    for (const std::string& line : run.out_lines()) shown.push_back(without_times(line));
    EXPECT_EQ(shown, whole_update_lines(sim.device()));
    const std::vector<std::string> lines = lines_of(terminal.receive(4096, 2s));
    ASSERT_EQ(lines.size(), slots.size());
    const std::vector<std::string> sizes = {"3,000", "2,048", "1,500"};  // small_sizes
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(slots[i].prefix);
        const std::string& size = sizes[i];
        const std::string& line = lines[i];
        EXPECT_TRUE(
            line.starts_with(fmt::format("\r{}  {:>{}} / {} bytes    0 %     -- kB/s  "
                                         "--:-- left",
                                         slots[i].prefix, 0, size.size(), size)))
            << line;
        std::string last = line.substr(line.rfind('\r') + 1);
        last.erase(last.find_last_not_of(' ') + 1);
        EXPECT_TRUE(last.starts_with(
            fmt::format("{}  {} / {} bytes  100 %  ", slots[i].prefix, size, size)))
            << last;
        EXPECT_TRUE(last.ends_with(" kB/s  0:00 left")) << last;
    }
    EXPECT_EQ(sim.stop(), 0);
}

// A whole update with --verify: each image is checked in RAM after its
// transfer and in flash after its write, and logged as verified.
TEST(EndToEndVerify, RealTimeChecksEveryImageInRamAndFlash) {
    const TempDir dir;
    write_release(dir, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    Simulator sim(dir, instrument_options);

    const Finished run = run_program(dir.path(), {"--port", sim.device(), "-w", "--verify"}, 150s);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out_lines()),
              verified_update_lines(sim.device(), dir, "3.2.1", 42));
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, small_sizes);
}

// --compress in real time: each image goes as a gzip stream that the
// simulated boot loader unzips into place (taking its time, reading nothing
// meanwhile) and checks; about half the bytes cross the line, and the
// simulator finds the release in place.
TEST(EndToEndCompressed, RealTimeUnzipsEachImageIntoPlace) {
    const TempDir dir;
    const Sizes sizes = {30000, 20480, 150000};
    write_release(dir, sizes);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        dir.write("prebuilt/" + slots[i].filename,
                  compressible_image(sizes[i], static_cast<std::uint32_t>(i + 1)));
    }
    write_old_flash(dir.path() / "flash.bin", sizes);
    Simulator sim(dir, instrument_options);

    const Finished run = run_program(
        dir.path(), {"--port", sim.device(), "-w", "--fast", "--compress", "--record", "r.jsonl"},
        150s);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> shown;
    for (const std::string& line : run.out_lines()) shown.push_back(without_times(line));
    for (const char* prefix : {"APU0", "APU1", "PL"}) {
        EXPECT_THAT(shown, testing::Contains(fmt::format("HH:MM:SS: Unzipping {}...", prefix)))
            << run.out;
    }
    EXPECT_EQ(shown.back(), "Update finished");
    std::ifstream record(dir.path() / "r.jsonl");
    std::string line;
    std::getline(record, line);
    const nlohmann::json images = nlohmann::json::parse(line).at("images");
    std::uint64_t sent = 0;
    for (const nlohmann::json& image : images) {
        EXPECT_EQ(image.at("compressed"), true);
        sent += image.at("bytes_sent").get<std::uint64_t>();
    }
    EXPECT_LT(sent, (sizes[0] + sizes[1] + sizes[2]) * 6 / 10);
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, sizes);
}

// --record: the record of the update joins the file named, with what the
// instrument told and the time of each step. A pseudo-terminal has no USB
// serial number.
TEST(EndToEndRecord, RealTimeKeepsTheRecordOfAnUpdate) {
    const TempDir dir;
    write_release(dir, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    Simulator sim(dir, instrument_options);
    const std::string before = utc_text(std::chrono::system_clock::now());

    const Finished run = run_program(
        dir.path(), {"--port", sim.device(), "-w", "--fast", "--record", "records.jsonl"}, 150s);

    const std::string after = utc_text(std::chrono::system_clock::now());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_times(run.out_lines()), whole_update_lines(sim.device()));
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, small_sizes);
    const std::string text = contents(dir.path() / "records.jsonl");
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
    const nlohmann::json record = nlohmann::json::parse(text);
    EXPECT_EQ(record.at("program_version"), program_version);
    EXPECT_EQ(record.at("release_version"), "7-2.1");
    const std::string start = record.at("start_time"), end = record.at("end_time");
    EXPECT_LE(before, start);
    EXPECT_LT(start, end);
    EXPECT_LE(end, after);
    EXPECT_EQ(record.at("port"), sim.device());
    EXPECT_TRUE(record.at("serial_number").is_null());
    EXPECT_EQ(record.at("boot_loader_version"), "3.2.1");
    EXPECT_EQ(record.at("updates_before"), 41);
    EXPECT_EQ(record.at("updates_after"), 42);
    ASSERT_EQ(record.at("images").size(), slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        SCOPED_TRACE(slots[i].prefix);
        const nlohmann::json& image = record.at("images").at(i);
        EXPECT_EQ(image.at("name"), slots[i].prefix);
        EXPECT_EQ(image.at("file"), slots[i].filename);
        EXPECT_EQ(image.at("size"), small_sizes[i]);
        EXPECT_EQ(image.at("crc32"),
                  fmt::format("{:08x}", kelo2sim::crc32(contents(dir.path() / "prebuilt" /
                                                                 slots[i].filename))));
        EXPECT_EQ(image.at("verified"), false);
        EXPECT_EQ(image.at("skipped"), false);
        // Each step's time is there; to the millisecond, a small image's
        // transfer on an unpaced line may take none (the exact times are the
        // unit tests', in virtual time).
        for (const char* step : {"transfer_s", "erase_s", "write_s"}) {
            ASSERT_TRUE(image.at(step).is_number()) << step;
            EXPECT_GE(image.at(step).get<double>(), 0) << step;
        }
        EXPECT_TRUE(image.at("check_s").is_null());
    }
    EXPECT_EQ(record.at("result"), "updated");
    EXPECT_TRUE(record.at("message").is_null());
}

// A full disk (/dev/full opens, and takes no byte): the record's error comes
// as the update ends, before "Update finished", and the status is 1; the
// update itself is done.
TEST(EndToEndRecord, RealTimeAFullDiskIsReportedAsTheUpdateEnds) {
    const TempDir dir;
    write_release(dir, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    Simulator sim(dir, instrument_options);

    const Finished run = run_program(
        dir.path(), {"--port", sim.device(), "-w", "--fast", "--record", "/dev/full"}, 150s);

    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> expected = whole_update_lines(sim.device());
    expected.insert(expected.end() - 1,
                    "Error: Cannot write the record to /dev/full: No space left on device");
    EXPECT_EQ(without_times(run.out_lines()), expected);
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, small_sizes);
}

// --compare reads each region back and compares, changing nothing; it ends
// with 0 when the instrument holds the release and 3 when it does not.
class EndToEndCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(EndToEndCompare, TellsWhichImagesTheInstrumentHolds) {
    const CompareCase& c = GetParam();
    const TempDir dir;
    write_release(dir, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    {
        std::fstream flash(dir.path() / "flash.bin",
                           std::ios::binary | std::ios::in | std::ios::out);
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!c.holds[i])
                continue;
            const std::string image = contents(dir.path() / "prebuilt" / slots[i].filename);
            flash.seekp(static_cast<std::streamoff>(slots[i].flash));
            flash.write(image.data(), static_cast<std::streamsize>(image.size()));
        }
    }
    Simulator sim(dir, instrument_options);
    const std::string flash_before = contents(sim.flash());
    const std::string environment_before = contents(sim.environment());

    const Finished run = run_program(dir.path(), {"--port", sim.device(), "-w", "--compare"}, 120s);

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(without_times(run.out_lines()), compare_lines(sim.device(), "3.2.1", c.holds));
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(contents(sim.flash()) == flash_before) << "the flash changed";
    EXPECT_EQ(contents(sim.environment()), environment_before);
}

INSTANTIATE_TEST_SUITE_P(
    RealTime, EndToEndCompare,
    testing::Values(CompareCase{"WithTheRelease", {true, true, true}, 0},
                    CompareCase{"WithAnOlderRelease", {false, false, false}, 3},
                    CompareCase{"WithOneImageChanged", {true, true, false}, 3}),
    [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

struct FailureCase {
    std::string name;
    std::vector<std::string> faults;
    std::vector<std::string> args;   // beyond --port DEVICE -w
    std::vector<std::string> lines;  // standard output before the failure trace, times left out
    std::string last_line;           // {path} stands for the data directory
    std::string last_line_ends;      // what the last line ends with, when the start is not all
    std::vector<std::string> err;    // standard error
    bool flash_kept = true;          // false: the failure comes after a write
};

std::vector<std::string> lines_up_to(const std::string& device,
                                     const std::vector<std::string>& tail) {
    std::vector<std::string> lines = {
        "Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
        "HH:MM:SS: Using serial device " + device, "HH:MM:SS: Rebooting device..."};
    lines.insert(lines.end(), tail.begin(), tail.end());
    return lines;
}

std::vector<std::string> refused_block_lines() {
    std::vector<std::string> lines(17, "send error: expected ACK; got b'\\x15' for block 1");
    lines.push_back("send error: NAK received 17 times, aborting.");
    return lines;
}

const FailureCase erase_reports_error =
    FailureCase{"EraseReportsError",
                {"--erase-status", "ERROR"},
                {},
                {"HH:MM:SS: Uboot version 3.2.1", "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)",
                 "HH:MM:SS: Erasing Flash..."},
                "Error: Erase flash failed: b'",
                "Erased: ERROR\\r\\n=> '",
                {}};

const FailureCase flash_holds_something_else = FailureCase{
    "VerifyFindsTheFlashHoldingSomethingElse",
    {"--stuck-flash-bits"},
    {"--verify"},
    {"HH:MM:SS: Uboot version 3.2.1", "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)",
     "HH:MM:SS: Checking CRC-32...", "HH:MM:SS: Erasing Flash...", "HH:MM:SS: Writing Flash...",
     "HH:MM:SS: Reading Flash...", "HH:MM:SS: Checking CRC-32..."},
    "Error: The flash region of APU0 holds something other than the "
    "image: CRC-32 ",
    ". Run the update again; if it repeats, contact service.",
    {},
    false};

// The same failure at the fast pace: the same output and outcome.
FailureCase at_fast_pace(FailureCase c) {
    c.name += "AtTheFastPace";
    c.args.push_back("--fast");
    return c;
}

class EndToEndFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(EndToEndFailure, StopsWithTheMessageAndLeavesTheSavedStateAlone) {
    const FailureCase& c = GetParam();
    const TempDir dir;
    write_release(dir, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    std::vector<std::string> options = instrument_options;
    options.insert(options.end(), c.faults.begin(), c.faults.end());
    Simulator sim(dir, options);
    const std::string flash_before = contents(sim.flash());
    const std::string environment_before = contents(sim.environment());
    ASSERT_NE(environment_before.find("firmware_updates=41\n"), std::string::npos)
        << environment_before;

    std::vector<std::string> args = {"--port", sim.device(), "-w"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished run = run_program(dir.path(), args, 120s);

    EXPECT_EQ(run.status, 1);
    std::vector<std::string> expected_lines = lines_up_to(sim.device(), c.lines);
    EXPECT_EQ(before_trace(run.out_lines()), expected_lines);
    // Every one of these leaves the instrument where --recover finds it: the
    // Error line is followed by a hint that says so.
    const std::vector<std::string> out = run.out_lines();
    ASSERT_GE(out.size(), 2U);
    EXPECT_TRUE(out.back().starts_with("Hint: ")) << out.back();
    EXPECT_NE(out.back().find("--recover"), std::string::npos) << out.back();
    const std::string& error_line = out[out.size() - 2];
    std::string last_line = c.last_line;
    if (const auto at = last_line.find("{path}"); at != std::string::npos)
        last_line.replace(at, 6, (dir.path() / "prebuilt").string());
    if (c.last_line_ends.empty()) {
        EXPECT_EQ(error_line, last_line);
    } else {
        EXPECT_TRUE(error_line.starts_with(last_line)) << error_line;
        EXPECT_TRUE(error_line.ends_with(c.last_line_ends)) << error_line;
    }
    EXPECT_EQ(lines_of(run.err), c.err);

    EXPECT_EQ(sim.stop(), 0);
    // Nothing was saved: the old images stand (unless the failure came after
    // a write), and the counter, boot command and variables are as before.
    if (c.flash_kept) {
        EXPECT_TRUE(contents(sim.flash()) == flash_before) << "the flash changed";
    }
    EXPECT_EQ(contents(sim.environment()), environment_before);
}

INSTANTIATE_TEST_SUITE_P(
    RealTime, EndToEndFailure,
    testing::Values(FailureCase{"BootLoaderNeverAnswers",
                                {"--silent"},
                                {},
                                {},
                                "Error: Did not get any response from serial device. As a last "
                                "resort, you might try to "
                                "turn off the instrument, and then turn it on just after starting "
                                "this update application.",
                                "",
                                {}},
                    erase_reports_error,
                    FailureCase{"ReceiverNeverAcceptsABlock",
                                {"--nak-block", "1:1000"},
                                {},
                                {"HH:MM:SS: Uboot version 3.2.1",
                                 "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)"},
                                "Error: Upload {path}/cpu0.bin failed",
                                "",
                                refused_block_lines()},
                    // Where standard error is no terminal, --progress changes nothing.
                    FailureCase{"ReceiverNeverAcceptsABlockWithProgressOffATerminal",
                                {"--nak-block", "1:1000"},
                                {"--progress"},
                                {"HH:MM:SS: Uboot version 3.2.1",
                                 "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)"},
                                "Error: Upload {path}/cpu0.bin failed",
                                "",
                                refused_block_lines()},
                    FailureCase{"VerifyFindsTheTransferDamagedInRam",
                                {"--corrupt-ram-after-loadx", "1"},
                                {"--verify"},
                                {"HH:MM:SS: Uboot version 3.2.1",
                                 "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)",
                                 "HH:MM:SS: Checking CRC-32..."},
                                "Error: The transfer of APU0 arrived damaged: RAM holds CRC-32 ",
                                ". Its flash region was not touched; run the update again.",
                                {}},
                    at_fast_pace(erase_reports_error), flash_holds_something_else,
                    at_fast_pace(flash_holds_something_else),
                    // The simulated UART makes 12,500,000 at best: the boot
                    // loader never reads the carriage return.
                    FailureCase{"ARateTheInstrumentCannotMakeAtTheFastPace",
                                {},
                                {"--fast", "--baud", "12000000"},
                                {"HH:MM:SS: Uboot version 3.2.1",
                                 "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)"},
                                "Error: The instrument did not answer at 12000000 bps. The boot "
                                "loader now waits for a key at 12000000 bps, which this line "
                                "cannot carry. Nothing has been erased. Turn the instrument off "
                                "and on, then update without --baud or with a lower rate.",
                                "",
                                {}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// Two programs on one port: the second, started while the first updates,
// fails at once, naming the first's process, before it sends anything; the
// first goes on and updates the instrument as if alone.
TEST(EndToEndPortInUse, RealTimeASecondProgramOnThePortFailsAndTheFirstUpdates) {
    const TempDir dir, second_dir;
    write_release(dir, small_sizes);
    write_release(second_dir, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    Simulator sim(dir, instrument_options);
    RunningProgram first(dir.path(), {"--port", sim.device(), "-w", "--fast"});
    ASSERT_TRUE(first.shows("Transfering APU0", 30s)) << first.out();

    const Finished second = run_program(second_dir.path(), {"--port", sim.device(), "-w"}, 10s);
    EXPECT_EQ(second.status, 1);
    const std::vector<std::string> lines = second.out_lines();
    EXPECT_EQ(before_trace(lines),
              (std::vector<std::string>{"Updating KELO-II firmware...",
                                        "Deploying firmware version 7-2.1",
                                        "HH:MM:SS: Using serial device " + sim.device()}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), fmt::format("Error: Cannot open serial device {}: in use by another "
                                        "program (pid {})",
                                        sim.device(), first.pid()));

    const Finished run = first.wait(120s);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_times(run.out_lines()), whole_update_lines(sim.device()));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, small_sizes);
}

// A station that watches one instrument under two names, its port and a
// link to it, updates it once and never opens its port a second time.
TEST(EndToEndPortInUse, RealTimeAStationOpensAPortNamedTwiceOnce) {
    const TempDir release, dir;
    write_release(release, small_sizes);
    write_old_flash(dir.path() / "flash.bin", small_sizes);
    Simulator sim(dir, instrument_options);
    const std::string link = (release.path() / "instrument").string();
    fs::create_symlink(sim.device(), link);
    PseudoTerminal terminal;  // input that never ends: a wait for Enter would hang
    RunningProgram station(release.path(), {"--watch", "--fast", "-p", sim.device(), "-p", link},
                           {.in = terminal.slave_fd(), .err = {}});
    ASSERT_TRUE(station.shows("1 updated, 0 failed", 40s)) << station.out();
    station.signal(SIGINT);

    const Finished run = station.wait(10s);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> own;
    for (const std::string& line : run.out_lines()) {
        if (line.starts_with("["))
            continue;
        const auto at = line.find(": updated in ");
        own.push_back(at == std::string::npos ? line : line.substr(0, at) + ": updated in M:SS");
    }
    EXPECT_EQ(own,
              (std::vector<std::string>{
                  "Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
                  fmt::format("Watching for instruments ({}, {}); Ctrl-C ends", sim.device(), link),
                  sim.device() + ": instrument found, updating", sim.device() + ": updated in M:SS",
                  "1 updated, 0 failed", "1 updated, 0 failed"}));
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(release, sim, small_sizes);
}

// Several instruments at once: each simulated instrument in a directory of
// its own, the program's lines of each carry its device.
struct Fleet {
    Fleet(std::size_t count, const std::map<std::size_t, std::vector<std::string>>& faults) {
        write_release(release, small_sizes);
        for (std::size_t i = 0; i < count; ++i) {
            dirs.push_back(std::make_unique<TempDir>());
            write_old_flash(dirs[i]->path() / "flash.bin", small_sizes);
            std::vector<std::string> options = instrument_options;
            if (const auto found = faults.find(i); found != faults.end())
                options.insert(options.end(), found->second.begin(), found->second.end());
            sims.push_back(std::make_unique<Simulator>(*dirs[i], options));
            args.insert(args.end(), {"-p", sims[i]->device()});
        }
    }

    // The lines of one instrument, its prefix and times taken off.
    std::vector<std::string> lines_of_device(const std::vector<std::string>& lines,
                                             std::size_t i) const {
        const std::string prefix = "[" + sims[i]->device() + "] ";
        std::vector<std::string> own;
        for (const std::string& line : lines)
            if (line.starts_with(prefix))
                own.push_back(without_times(line.substr(prefix.size())));
        return own;
    }

    // The program's own lines: the banners, the summary, the closing line.
    static std::vector<std::string> own_lines(const std::vector<std::string>& lines) {
        std::vector<std::string> own;
        for (const std::string& line : lines)
            if (!line.starts_with("["))
                own.push_back(line);
        return own;
    }

    // The summary's line: the device, its time, its verdict.
    std::string summary_line(std::size_t i, const std::string& time,
                             const std::string& verdict) const {
        return sims[i]->device() + "  " + time + "  " + verdict;
    }

    TempDir release;
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::string> args;
};

// The time column of a summary line blanked, when it is one.
std::string without_time(const std::string& line, const std::string& device) {
    if (!line.starts_with(device + "  "))
        return line;
    const std::size_t time = line.find_first_not_of(' ', device.size());
    const std::size_t end = line.find("  ", time);
    if (end == std::string::npos || line.find_first_not_of("0123456789:", time) != end)
        return line;
    return device + "  M:SS" + line.substr(end);
}

// Three instruments updated at once, the second's erase failing, the
// third's first block of each image refused twice: two updated, one failed, and no line
// holds two instruments' text.
TEST(EndToEndSeveral, RealTimeUpdatesThreeAtOnceAndFailsOnlyTheFaultyOne) {
    Fleet fleet(3, {{1, {"--erase-status", "ERROR"}}, {2, {"--nak-block", "1:2"}}});
    std::vector<std::string> args = fleet.args;
    args.push_back("-w");

    const Finished run = run_program(fleet.release.path(), args, 150s);

    EXPECT_EQ(run.status, 1);
    for (const std::size_t i : {0U, 2U}) {
        SCOPED_TRACE(fleet.sims[i]->device());
        const std::vector<std::string> whole = whole_update_lines(fleet.sims[i]->device());
        EXPECT_EQ(fleet.lines_of_device(run.out_lines(), i),
                  std::vector<std::string>(whole.begin() + 2, whole.end() - 1));
    }
    std::vector<std::string> failed = fleet.lines_of_device(run.out_lines(), 1);
    const std::vector<std::string> expected_start = {
        "HH:MM:SS: Using serial device " + fleet.sims[1]->device(),
        "HH:MM:SS: Rebooting device...",
        "HH:MM:SS: Uboot version 3.2.1",
        "HH:MM:SS: Transfering APU0... (ETA HH:MM:SS)",
        "HH:MM:SS: Erasing Flash...",
        "Traceback (most recent call last):"};
    ASSERT_GT(failed.size(), expected_start.size());
    EXPECT_EQ(std::vector<std::string>(failed.begin(), failed.begin() + 6), expected_start);
    EXPECT_EQ(failed.back(),
              "Hint: the boot loader answered last, so the instrument waits in it; run the same "
              "command with --recover to update it.");
    failed.pop_back();
    EXPECT_TRUE(failed.back().starts_with("Error: Erase flash failed: b'")) << failed.back();

    std::vector<std::string> own;
    for (std::string line : Fleet::own_lines(run.out_lines())) {
        for (const auto& sim : fleet.sims) line = without_time(line, sim->device());
        own.push_back(line);
    }
    ASSERT_EQ(own.size(), 5U);
    EXPECT_EQ(own[0], "Updating KELO-II firmware...");
    EXPECT_EQ(own[1], "Deploying firmware version 7-2.1");
    EXPECT_EQ(own[2], fleet.summary_line(0, "M:SS", "updated"));
    EXPECT_EQ(own[3], fleet.summary_line(1, "M:SS", "Error: ") + failed.back().substr(7));
    EXPECT_EQ(own[4], fleet.summary_line(2, "M:SS", "updated"));
    for (const std::string& line : run.out_lines()) {
        int devices = 0;
        for (const auto& sim : fleet.sims)
            devices += line.find(sim->device()) != std::string::npos ? 1 : 0;
        EXPECT_LE(devices, 1) << line;
    }
    const std::string refused =
        "[" + fleet.sims[2]->device() + "] send error: expected ACK; got b'\\x15' for block 1";
    EXPECT_EQ(lines_of(run.err), std::vector<std::string>(2 * slots.size(), refused));

    for (const std::size_t i : {0U, 2U}) {
        EXPECT_EQ(fleet.sims[i]->stop(), 0);
        expect_release_in_place(fleet.release, *fleet.sims[i], small_sizes);
    }
    EXPECT_EQ(fleet.sims[1]->stop(), 0);
    EXPECT_EQ(contents(fleet.sims[1]->environment()).find("firmware_updates=42"),
              std::string::npos);
}

// Ctrl-C during the updates of two instruments: each stops within a second
// or two, the summary says so, and the program ends with status 1 without
// waiting for Enter.
TEST(EndToEndSeveral, RealTimeCtrlCStopsEveryUpdate) {
    Fleet fleet(2, {});
    PseudoTerminal terminal;  // input that never ends: a wait for Enter would hang
    RunningProgram updater(fleet.release.path(), fleet.args,
                           {.in = terminal.slave_fd(), .err = {}});

    const auto transferring = [](const std::string& out) {
        std::size_t count = 0;
        for (std::size_t at = out.find("Transfering APU1"); at != std::string::npos;
             at = out.find("Transfering APU1", at + 1))
            ++count;
        return count == 2;
    };
    ASSERT_TRUE(updater.shows(transferring, 120s)) << updater.out();
    updater.signal(SIGINT);
    const auto signalled = std::chrono::steady_clock::now();

    const Finished run = updater.wait(10s);
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    std::vector<std::string> own = Fleet::own_lines(run.out_lines());
    for (std::string& line : own)
        for (const auto& sim : fleet.sims) line = without_time(line, sim->device());
    // Both had written APU0, and APU1's transfer was announced: each line
    // says where it stood (whether its loadx was sent yet depends on when
    // the signal came) and names the command that brings it back.
    const auto interrupted = [&](std::size_t i) {
        const std::string advice =
            ": the instrument's firmware is incomplete; update it with "
            "update-firmware --recover -p " +
            fleet.sims[i]->device() + " before switching it off";
        return testing::AnyOf(
            fleet.summary_line(i, "M:SS", "interrupted while writing APU0's flash" + advice),
            fleet.summary_line(i, "M:SS", "interrupted while transferring APU1" + advice));
    };
    EXPECT_THAT(own, testing::ElementsAre("Updating KELO-II firmware...",
                                          "Deploying firmware version 7-2.1", interrupted(0),
                                          interrupted(1)));
    for (const auto& sim : fleet.sims) {
        EXPECT_EQ(sim->stop(), 0);
        EXPECT_EQ(contents(sim->environment()).find("firmware_updates=42"), std::string::npos);
    }
}

// Station mode: the program watches two ports named with -p, links in the
// test's folder that do not exist yet. The first simulated instrument is
// plugged in (its link made), the second once the first has been found; then
// Ctrl-C once both are updated. Each is updated once, and the station ends
// with its tally and status 0.
TEST(EndToEndStation, RealTimeUpdatesTwoPluggedInOneAfterTheOther) {
    TempDir release;
    write_release(release, small_sizes);
    const std::vector<std::string> links = {(release.path() / "instrument-1").string(),
                                            (release.path() / "instrument-2").string()};
    PseudoTerminal terminal;  // input that never ends: a wait for Enter would hang
    RunningProgram updater(release.path(), {"--watch", "--fast", "-p", links[0], "-p", links[1]},
                           {.in = terminal.slave_fd(), .err = {}});
    const auto shown = [&](const std::string& line, std::chrono::seconds limit) {
        return updater.shows(
            [&](const std::string& out) {
                const std::vector<std::string> lines = lines_of(out);
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            limit);
    };
    const std::string watching =
        fmt::format("Watching for instruments ({}, {}); Ctrl-C ends", links[0], links[1]);
    const auto found = [&](std::size_t i) { return links[i] + ": instrument found, updating"; };

    ASSERT_TRUE(shown(watching, 10s)) << updater.out();
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<std::unique_ptr<Simulator>> sims;
    for (std::size_t i = 0; i < links.size(); ++i) {
        dirs.push_back(std::make_unique<TempDir>());
        write_old_flash(dirs[i]->path() / "flash.bin", small_sizes);
        sims.push_back(std::make_unique<Simulator>(*dirs[i], instrument_options));
        fs::create_symlink(sims[i]->device(), links[i]);
        ASSERT_TRUE(shown(found(i), 10s)) << updater.out();
    }
    ASSERT_TRUE(shown("2 updated, 0 failed", 40s)) << updater.out();
    updater.signal(SIGINT);

    const Finished run = updater.wait(10s);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> own = Fleet::own_lines(run.out_lines());
    for (std::string& line : own)
        if (const auto at = line.find(": updated in "); at != std::string::npos)
            line = line.substr(0, at) + ": updated in M:SS";
    ASSERT_EQ(own.size(), 10U) << run.out;
    EXPECT_EQ(std::vector<std::string>(own.begin(), own.begin() + 3),
              (std::vector<std::string>{"Updating KELO-II firmware...",
                                        "Deploying firmware version 7-2.1", watching}));
    // The two updates may overlap: each instrument's end comes after its
    // start and is followed by the tally, and the station's last line is the
    // tally again.
    std::vector<std::string> tallies, events;
    for (auto line = own.begin() + 3; line != own.end(); ++line)
        (line->ends_with(" failed") ? tallies : events).push_back(*line);
    EXPECT_EQ(tallies, (std::vector<std::string>{"1 updated, 0 failed", "2 updated, 0 failed",
                                                 "2 updated, 0 failed"}));
    EXPECT_EQ(own.back(), "2 updated, 0 failed");
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto start = std::find(own.begin(), own.end(), found(i));
        const auto end = std::find(own.begin(), own.end(), links[i] + ": updated in M:SS");
        ASSERT_TRUE(start < end && end + 1 < own.end()) << links[i];
        EXPECT_TRUE(end[1].ends_with(" failed")) << end[1];
    }
    EXPECT_EQ(events.size(), 4U);
    for (std::size_t i = 0; i < sims.size(); ++i) {
        SCOPED_TRACE(links[i]);
        EXPECT_EQ(sims[i]->stop(), 0);
        expect_release_in_place(release, *sims[i], small_sizes);
    }
}

// The lines of a file of records, each parsed.
std::vector<nlohmann::json> records_in(const fs::path& file) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : lines_of(contents(file)))
        records.push_back(nlohmann::json::parse(line));
    return records;
}

// Ctrl-C during the erase of a single update (at -vvv, its wait shows that
// the erase has been sent): the update stops there, says where it stood and
// what to do, keeps its record, waits for nobody, and the program ends by
// the signal.
TEST(EndToEndInterrupted, RealTimeCtrlCDuringAnEraseSaysSoAndKeepsTheRecord) {
    const TempDir dir;
    write_release(dir, small_sizes);
    Simulator sim(dir, instrument_options);
    PseudoTerminal terminal;  // input that never ends: a wait for Enter would hang
    RunningProgram updater(dir.path(), {"-p", sim.device(), "-vvv", "--record", "records.jsonl"},
                           {.in = terminal.slave_fd(), .err = {}});
    const auto erasing = [](const std::string& out) {
        const auto sent = out.find("Sending: sf erase $apu0_off +$apu0_len");
        return sent != std::string::npos && out.find(": Sleeping ", sent) != std::string::npos;
    };
    ASSERT_TRUE(updater.shows(erasing, 60s)) << updater.out();
    updater.signal(SIGINT);

    const Finished run = updater.wait(10s);
    EXPECT_EQ(run.signal, SIGINT) << run.out;
    ASSERT_FALSE(run.out_lines().empty());
    EXPECT_EQ(run.out_lines().back(),
              "Interrupted while erasing APU0's flash: the instrument's firmware is incomplete; "
              "run the same command with --recover before switching it off");
    EXPECT_EQ(run.out.find("(Press Enter to close)"), std::string::npos);
    const std::vector<nlohmann::json> records = records_in(dir.path() / "records.jsonl");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].at("result"), "interrupted");
    EXPECT_EQ(records[0].at("interrupted_step"), "erase");
    EXPECT_EQ(records[0].at("interrupted_image"), "APU0");
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(contents(sim.environment()).find("firmware_updates=42"), std::string::npos);
}

// A station stopped as a service manager stops it: SIGTERM as the
// instrument's restart begins, which lasts seconds (the boot chain's
// windows). The update under way finishes, its record is kept, and
// the station ends with its tally and status 0; a second SIGTERM, once the
// station has said it waits, interrupts it: its line names --recover, its
// record says interrupted, and the status is 1.
class EndToEndStationStopped : public testing::TestWithParam<bool> {};

TEST_P(EndToEndStationStopped, RealTimeBySigtermLetsTheUpdateFinishOrASecondInterruptsIt) {
    const bool again = GetParam();
    const Sizes& sizes = small_sizes;
    const TempDir dir;
    write_release(dir, sizes);
    write_old_flash(dir.path() / "flash.bin", sizes);
    Simulator sim(dir, instrument_options);
    const std::string& device = sim.device();
    RunningProgram station(dir.path(),
                           {"--watch", "--fast", "-p", device, "--record", "records.jsonl"});
    ASSERT_TRUE(station.shows("Rebooting device...", 30s)) << station.out();
    station.signal(SIGTERM);
    const std::string waiting =
        "SIGTERM: no new instruments; waiting for the update under way to finish (SIGTERM "
        "again interrupts it)";
    ASSERT_TRUE(station.shows(waiting, 10s)) << station.out();
    if (again)
        station.signal(SIGTERM);

    const Finished run = station.wait(60s);
    EXPECT_EQ(run.status, again ? 1 : 0) << run.out;
    std::vector<std::string> own = Fleet::own_lines(run.out_lines());
    ASSERT_EQ(own.size(), 7U) << run.out;
    EXPECT_EQ(own[2], fmt::format("Watching for instruments ({}); Ctrl-C ends", device));
    EXPECT_EQ(own[3], device + ": instrument found, updating");
    EXPECT_EQ(own[4], waiting);
    const std::vector<nlohmann::json> records = records_in(dir.path() / "records.jsonl");
    ASSERT_EQ(records.size(), 1U);
    if (again) {
        EXPECT_EQ(own[5], device +
                              ": interrupted before anything was written: the instrument keeps "
                              "its firmware; switch it off and on to start it, or update it "
                              "with update-firmware --recover -p " +
                              device);
        EXPECT_EQ(own[6],
                  "0 updated, 0 failed, 1 interrupted (run update-firmware --recover for it "
                  "before switching it off)");
        EXPECT_EQ(records[0].at("result"), "interrupted");
        EXPECT_EQ(records[0].at("interrupted_step"), "restart");
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(contents(sim.environment()).find("firmware_updates=42"), std::string::npos);
    } else {
        EXPECT_TRUE(own[5].starts_with(device + ": updated in ")) << own[5];
        EXPECT_EQ(own[6], "1 updated, 0 failed");
        EXPECT_EQ(records[0].at("result"), "updated");
        EXPECT_EQ(sim.stop(), 0);
        expect_release_in_place(dir, sim, sizes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sigterm, EndToEndStationStopped, testing::Bool(),
                         [](const auto& info) { return info.param ? "Twice" : "Once"; });

}  // namespace

}  // namespace kelo2

namespace kelo2 {

namespace {

// An update cut off (the program killed, as by a pulled cable or a crash)
// once APU1's loadx has been sent, its transfer taking seconds; then the same
// command with --recover, which finds the boot loader inside its XMODEM
// receiver (at the transfer's own rate with --baud) and installs the release
// without a power cycle.
struct RecoveryCase {
    std::string name;
    std::vector<std::string> args;  // beyond --port DEVICE -w, in both runs
    std::string found;              // the line that tells where it was found
};

class EndToEndRecovery : public testing::TestWithParam<RecoveryCase> {};

TEST_P(EndToEndRecovery, RealTimeFindsTheInstrumentThatACutOffUpdateLeftInItsReceiver) {
    const RecoveryCase& c = GetParam();
    const TempDir dir;
    const Sizes sizes = {3000, 1'000'000, 1500};
    write_release(dir, sizes);
    write_old_flash(dir.path() / "flash.bin", sizes);
    Simulator sim(dir, instrument_options);
    std::vector<std::string> args = {"--port", sim.device(), "-w"};
    args.insert(args.end(), c.args.begin(), c.args.end());

    {
        std::vector<std::string> traced = args;
        traced.push_back("-vv");  // shows each line sent
        RunningProgram cut(dir.path(), traced);
        ASSERT_TRUE(cut.shows("Sending: loadx 10000000", 60s)) << cut.out();
        cut.signal(SIGKILL);
        cut.wait(10s);
    }
    args.push_back("--recover");
    const Finished run = run_program(dir.path(), args, 60s);

    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> shown;
    for (const std::string& line : run.out_lines()) shown.push_back(without_times(line));
    const auto looking =
        std::find(shown.begin(), shown.end(), "HH:MM:SS: Looking for the instrument...");
    ASSERT_NE(looking, shown.end()) << run.out;
    EXPECT_EQ(*(looking + 1), "HH:MM:SS: " + c.found);
    EXPECT_EQ(shown.back(), "Update finished");
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, sizes);
}

INSTANTIATE_TEST_SUITE_P(
    CutOff, EndToEndRecovery,
    testing::Values(RecoveryCase{"AtTheConsolesRate", {}, "Found the boot loader's console"},
                    RecoveryCase{
                        "AtATransferRate",
                        {"--baud", "3000000", "--fast"},
                        "Found the boot loader's console after a transfer at 3000000 bps"}),
    [](const auto& info) { return info.param.name; });

// The power fails while APU1's write (a second for its 1,000,000 bytes)
// works: the update fails with a hint to --recover. --recover, started with
// the instrument off, halts the boot chain in the one boot that follows,
// whether the person switches the instrument on when asked or a second after
// starting the program (before anything asks), and installs the release.
// The first-stage loader takes "stop" only within two seconds of its banner
// (the restart of a plain update, whose drains end on a silent second, needs
// that much).
struct PowerOnCase {
    std::string name;
    bool when_asked;  // else a second after the start
};

class EndToEndPowerOn : public testing::TestWithParam<PowerOnCase> {};

TEST_P(EndToEndPowerOn, RealTimeAPowerCutInsideAWriteIsRecoveredWithOnePowerOn) {
    const PowerOnCase& c = GetParam();
    const TempDir dir;
    const Sizes sizes = {3000, 1'000'000, 1500};
    write_release(dir, sizes);
    write_old_flash(dir.path() / "flash.bin", sizes);
    std::vector<std::string> options = instrument_options;
    options.insert(options.end(), {"--first-stage-window", "2"});
    Simulator sim(dir, options);
    const std::vector<std::string> args = {"--port", sim.device(), "-w", "--fast"};

    std::vector<std::string> traced = args;
    traced.push_back("-vv");  // shows each line sent
    RunningProgram cut(dir.path(), traced);
    ASSERT_TRUE(cut.shows("Sending: sf write $apu1_addr", 60s)) << cut.out();
    sim.power(false);
    const Finished failed = cut.wait(120s);
    EXPECT_EQ(failed.status, 1);
    // The instrument was off: the hint says that it stopped answering.
    const std::vector<std::string> failed_lines = failed.out_lines();
    ASSERT_FALSE(failed_lines.empty());
    EXPECT_EQ(failed_lines.back(),
              "Hint: the instrument stopped answering: it may be off, or its cable out; once it "
              "is on and connected, run the same command with --recover and without --fast, "
              "which asks for a power cycle when one is needed.")
        << failed.out;

    const std::string power_cycle_line =
        "Switch the instrument off, then on again; waiting for it to start on " + sim.device() +
        " (Ctrl-C ends the wait)...";
    std::vector<std::string> recovering = args;
    recovering.push_back("--recover");
    RunningProgram recovery(dir.path(), recovering);
    if (c.when_asked) {
        ASSERT_TRUE(recovery.shows(power_cycle_line, 60s)) << recovery.out();
    } else {
        std::this_thread::sleep_for(1s);  // the person, switching it on
    }
    sim.power(true);
    const Finished run = recovery.wait(120s);

    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> shown;
    for (const std::string& line : run.out_lines()) shown.push_back(without_times(line));
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "HH:MM:SS: Stopped the instrument in its boot loader"),
              shown.end())
        << run.out;
    if (!c.when_asked) {
        EXPECT_EQ(run.out.find(power_cycle_line), std::string::npos) << run.out;
    }
    EXPECT_EQ(shown.back(), "Update finished");
    EXPECT_EQ(sim.stop(), 0);
    expect_release_in_place(dir, sim, sizes);
}

INSTANTIATE_TEST_SUITE_P(Switched, EndToEndPowerOn,
                         testing::Values(PowerOnCase{"OnWhenAsked", true},
                                         PowerOnCase{"OnASecondAfterTheStart", false}),
                         [](const auto& info) { return info.param.name; });

// Nothing on the port answers: --recover asks for the power cycle within
// seconds and waits; Ctrl-C ends the wait with a failure status.
TEST(EndToEndSilentPort, RealTimeAsksForThePowerCycleAndCtrlCEndsTheWait) {
    const TempDir dir;
    write_release(dir, small_sizes);
    Simulator sim(dir, {"--silent"});
    RunningProgram recovery(dir.path(), {"--port", sim.device(), "-w", "--recover"});
    ASSERT_TRUE(recovery.shows("Switch the instrument off, then on again", 30s)) << recovery.out();
    recovery.signal(SIGINT);
    const Finished run = recovery.wait(10s);
    // Ended by itself with a failure, or by the signal as a shell reports it.
    EXPECT_TRUE((run.status && *run.status != 0) || run.signal == SIGINT) << run.out;
}

}  // namespace

}  // namespace kelo2
