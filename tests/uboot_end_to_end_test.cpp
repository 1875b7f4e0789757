// The built update-firmware against U-Boot itself: its sandbox, built from
// Debian's source package by scripts/uboot-sandbox, its console on a
// pseudo-terminal, in real time. Each test gives the sandbox a flash file of
// its own with a saved environment and older images, runs the program from
// the same directory with a release of small images, then reads the flash
// file: the images at their offsets and the environment that saveenv left.
// The sandbox's flash is instant: timing and faults are the simulator's.

#include "support/expect_throw_msg.hpp"
#include "support/first_stage_relay.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"
#include "support/uboot_sandbox.hpp"
#include "support/update_run.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kelo2 {

namespace {

using namespace std::chrono_literals;

// The saved environment the sandbox starts with: the instrument's boot-loader
// version and update count, the console on the sandbox's serial port (its
// start fails without stdin), and a boot command that does nothing.
const UBootVariables starting_environment = {{"bootcmd", "echo no boot"}, {"bootdelay", "5"},
                                             {"stdin", "serial"},         {"stdout", "serial"},
                                             {"stderr", "serial"},        {"tavrin_ver", "1.4.2"},
                                             {"firmware_updates", "7"}};

// A test's directory: the release of small images in prebuilt/, and the
// sandbox's flash with the starting environment and, per slot, the release's
// image where holds says so and an older one elsewhere.
void prepare(const TempDir& dir, const std::vector<bool>& holds, const Sizes& sizes = small_sizes) {
    write_release(dir, sizes);
    write_uboot_flash(dir / "spi.bin", starting_environment);
    std::fstream flash(dir / "spi.bin", std::ios::binary | std::ios::in | std::ios::out);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string image = holds[i]
                                      ? contents(dir / "prebuilt" / slots[i].filename)
                                      : sample_image(sizes[i], static_cast<std::uint32_t>(100 + i));
        flash.seekp(static_cast<std::streamoff>(slots[i].flash));
        flash.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
}

const std::vector<bool> older_release = {false, false, false};

// Every image at its offset, and a saved environment whose CRC-32 holds,
// with the images' variables, the boot command and the counter one up.
void expect_release_in_flash(const TempDir& dir, const Sizes& sizes = small_sizes) {
    for (std::size_t i = 0; i < slots.size(); ++i)
        EXPECT_TRUE(read_flash(dir / "spi.bin", slots[i].flash, sizes[i]) ==
                    contents(dir / "prebuilt" / slots[i].filename))
            << slots[i].prefix << " is not in flash at " << std::hex << slots[i].flash;
    const std::map<std::string, std::string> saved = read_uboot_environment(
        read_flash(dir / "spi.bin", UBootFlash::environment_offset, UBootFlash::environment_size));
    std::map<std::string, std::string> expected = {
        {"bootcmd", "run boot_full"}, {"firmware_updates", "8"}, {"tavrin_ver", "1.4.2"}};
    for (const auto& [name, value] : image_variables(sizes)) expected[name] = value;
    for (const auto& [name, value] : expected) {
        const auto found = saved.find(name);
        EXPECT_TRUE(found != saved.end() && found->second == value)
            << name << " is not " << value << " in the saved environment";
    }
}

struct UpdateCase {
    std::string name;
    std::vector<std::string> args;  // beyond --port DEVICE -w
};

class UBootUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(UBootUpdate, PutsEveryImageAndVariableInPlace) {
    const TempDir dir;
    prepare(dir, older_release);
    UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());

    std::vector<std::string> args = {"--port", sandbox.device(), "-w"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Finished run = run_program(dir.path(), args, 150s);

    EXPECT_EQ(run.status, 0) << run.out << run.err << sandbox.log();
    EXPECT_EQ(without_times(run.out_lines()), whole_update_lines(sandbox.device(), "1.4.2", 8));
    EXPECT_EQ(run.err, "");
    sandbox.stop();
    expect_release_in_flash(dir);
}

INSTANTIATE_TEST_SUITE_P(
    RealTime, UBootUpdate,
    testing::Values(UpdateCase{"AtTheDefaultPace", {}}, UpdateCase{"AtTheFastPace", {"--fast"}},
                    // U-Boot's own dialogue for the switch of the line;
                    // the sandbox's console ignores the rates.
                    UpdateCase{"AtTheFastPaceOnAFasterLine", {"--fast", "--baud", "3000000"}}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

// A line between the program and U-Boot's console that counts what the
// program sends: the program opens device(), the line carries every byte
// unchanged both ways until it is stopped.
class CountingLine {
public:
    explicit CountingLine(int console_fd) : _console(console_fd) {
        for (const int fd : {_line.master_fd(), _console})
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        _thread = std::thread([this] { _run(); });
    }
    ~CountingLine() { stop(); }
    CountingLine(const CountingLine&) = delete;
    CountingLine& operator=(const CountingLine&) = delete;

    const std::string& device() const { return _line.slave_name(); }
    std::size_t to_instrument() const { return _sent; }
    void stop() {
        _stopping = true;
        if (_thread.joinable())
            _thread.join();
    }

private:
    void _run() {
        std::string to_console, to_program;
        while (!_stopping) {
            pollfd fds[2] = {{_line.master_fd(), POLLIN, 0}, {_console, POLLIN, 0}};
            if (!to_console.empty())
                fds[1].events |= POLLOUT;
            if (!to_program.empty())
                fds[0].events |= POLLOUT;
            if (poll(fds, 2, 50) <= 0)
                continue;
            _move(fds[0], fds[1], to_console, true);
            _move(fds[1], fds[0], to_program, false);
        }
    }
    // Reads what from has, then writes what to takes of what waits for it.
    void _move(const pollfd& from, const pollfd& to, std::string& pending, bool counted) {
        char buffer[4096];
        if (from.revents & POLLIN) {
            const ssize_t got = read(from.fd, buffer, sizeof buffer);
            if (got > 0) {
                pending.append(buffer, static_cast<std::size_t>(got));
                if (counted)
                    _sent += static_cast<std::size_t>(got);
            }
        }
        if (!pending.empty()) {
            const ssize_t put = write(to.fd, pending.data(), pending.size());
            if (put > 0)
                pending.erase(0, static_cast<std::size_t>(put));
        }
    }

    PseudoTerminal _line;
    int _console;
    std::atomic<std::size_t> _sent{0};
    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

// --only-changed against U-Boot itself, whose flash has 4 KiB sectors: the
// flash holds the release but for one byte of the logic image, and only the
// 64 KiB piece that holds it crosses the line; the flash then holds the
// release.
TEST(UBootOnlyChanged, RealTimeSendsOnlyThePieceThatDiffers) {
    const TempDir dir;
    const Sizes sizes = {3000, 2048, 5 * 0x10000 + 0x1234};
    prepare(dir, {true, true, true}, sizes);
    std::string logic = contents(dir.path() / "prebuilt" / "kelo2.bit.conv");
    logic[0x23456] = static_cast<char>(logic[0x23456] == 'x' ? 'y' : 'x');
    dir.write("prebuilt/kelo2.bit.conv", logic);
    UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());
    CountingLine line(sandbox.console_fd());

    const Finished run =
        run_program(dir.path(), {"--port", line.device(), "-w", "--fast", "--only-changed"}, 150s);
    line.stop();

    EXPECT_EQ(run.status, 0) << run.out << run.err << sandbox.log();
    const std::vector<std::string> shown = without_times(run.out_lines());
    EXPECT_THAT(shown, testing::Contains("HH:MM:SS: PL: 1 of 6 pieces differ")) << run.out;
    EXPECT_THAT(shown, testing::Contains("HH:MM:SS: APU0 already holds this release: skipped"));
    EXPECT_LT(line.to_instrument(), 2 * 0x10000 + 4096);
    sandbox.stop();
    expect_release_in_flash(dir, sizes);
}

// --compress against U-Boot's own unzip: each image goes as a gzip stream
// that U-Boot inflates into place, so that about half of the images' bytes
// cross the line, and the flash then holds the release.
TEST(UBootCompressed, RealTimeUnzipsEachImageIntoPlace) {
    const TempDir dir;
    const Sizes sizes = {30000, 20480, 150000};
    prepare(dir, older_release, sizes);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        dir.write("prebuilt/" + slots[i].filename,
                  compressible_image(sizes[i], static_cast<std::uint32_t>(i + 1)));
    }
    UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());
    CountingLine line(sandbox.console_fd());

    const Finished run =
        run_program(dir.path(), {"--port", line.device(), "-w", "--fast", "--compress"}, 150s);
    line.stop();

    EXPECT_EQ(run.status, 0) << run.out << run.err << sandbox.log();
    const std::vector<std::string> shown = without_times(run.out_lines());
    for (const char* prefix : {"APU0", "APU1", "PL"}) {
        EXPECT_THAT(shown, testing::Contains(testing::StartsWith(
                               fmt::format("HH:MM:SS: {}: sending ", prefix))))
            << run.out;
    }
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "HH:MM:SS: Unzipping PL..."), 1) << run.out;
    EXPECT_LT(line.to_instrument(), (sizes[0] + sizes[1] + sizes[2]) * 6 / 10);
    sandbox.stop();
    expect_release_in_flash(dir, sizes);
}

// --verify: U-Boot's crc32 of each image in RAM after its transfer and in
// flash after sf read.
TEST(UBootVerify, RealTimeChecksEveryImageInRamAndFlash) {
    const TempDir dir;
    prepare(dir, older_release);
    UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());

    const Finished run =
        run_program(dir.path(), {"--port", sandbox.device(), "-w", "--verify"}, 180s);

    EXPECT_EQ(run.status, 0) << run.out << run.err << sandbox.log();
    EXPECT_EQ(without_times(run.out_lines()),
              verified_update_lines(sandbox.device(), dir, "1.4.2", 8));
    sandbox.stop();
    expect_release_in_flash(dir);
}

// --compare reads each region back and changes nothing: status 0 when the
// flash holds the release, 3 when it does not.
class UBootCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(UBootCompare, TellsWhichImagesTheInstrumentHolds) {
    const CompareCase& c = GetParam();
    const TempDir dir;
    prepare(dir, c.holds);
    const std::string flash_before = contents(dir / "spi.bin");
    UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());

    const Finished run =
        run_program(dir.path(), {"--port", sandbox.device(), "-w", "--compare"}, 120s);

    EXPECT_EQ(run.status, c.status) << run.err << sandbox.log();
    EXPECT_EQ(without_times(run.out_lines()), compare_lines(sandbox.device(), "1.4.2", c.holds));
    sandbox.stop();
    EXPECT_TRUE(contents(dir / "spi.bin") == flash_before) << "the flash changed";
}

INSTANTIATE_TEST_SUITE_P(
    RealTime, UBootCompare,
    testing::Values(CompareCase{"WithTheRelease", {true, true, true}, 0},
                    CompareCase{"WithOneImageChanged", {true, true, false}, 3}),
    [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

// An update cut off (the program killed, as by a pulled cable or a crash)
// once -vv shows the line it waits for, then the same command with
// --recover: U-Boot is found without a power cycle, inside loadx's XMODEM
// receiver or at its prompt after (or still inside) an sf write, and the
// release is installed. APU1 of a megabyte keeps loadx and sf write busy for
// a while; whether the write has ended when the program is killed does not
// matter.
struct RecoveryCase {
    std::string name;
    std::string cut_at;                  // the -vv line that the program is killed at
    std::vector<std::string> args;       // beyond --port DEVICE -w, in both runs
    std::chrono::milliseconds pause{0};  // between the cut and the recovery
};

class UBootRecovery : public testing::TestWithParam<RecoveryCase> {};

// The lines of a run at -vvv without those that show the dialogue itself:
// each line sent, its bytes, the bytes received, the line's rate.
std::vector<std::string> without_dialogue(const std::vector<std::string>& lines) {
    static const std::vector<std::string> dialogue = {
        "HH:MM:SS: Sending: ", "HH:MM:SS: Raw: ", "HH:MM:SS: Line rate set to ",
        "HH:MM:SS: Sleeping ", "Receiving: "};
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (std::none_of(dialogue.begin(), dialogue.end(),
                         [&](const std::string& start) { return line.rfind(start, 0) == 0; }))
            kept.push_back(line);
    return kept;
}

// APU1 of a megabyte.
const Sizes recovery_sizes = {3000, 1'000'000, 1500};

// Runs the update of args (beyond --port DEVICE -w) against the sandbox and
// kills it once -vv shows cut_at.
void cut_off(const TempDir& dir, const UBootSandbox& sandbox, std::vector<std::string> args,
             const std::string& cut_at) {
    args.insert(args.begin(), {"--port", sandbox.device(), "-w", "-vv"});  // -vv: each line sent
    RunningProgram cut(dir.path(), args);
    ASSERT_TRUE(cut.shows(cut_at, 60s)) << cut.out() << sandbox.log();
    cut.signal(SIGKILL);
    cut.wait(10s);
}

TEST_P(UBootRecovery, RealTimeFindsTheConsoleThatACutOffUpdateLeft) {
    const RecoveryCase& c = GetParam();
    const TempDir dir;
    const Sizes& sizes = recovery_sizes;
    prepare(dir, older_release, sizes);
    UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());
    ASSERT_NO_FATAL_FAILURE(cut_off(dir, sandbox, c.args, c.cut_at));
    std::this_thread::sleep_for(c.pause);

    // -vvv: a failure shows every byte that went each way.
    std::vector<std::string> args = {"--port", sandbox.device(), "-w", "-vvv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--recover");
    const Finished run = run_program(dir.path(), args, 60s);

    EXPECT_EQ(run.status, 0) << run.out << run.err << sandbox.log();
    const std::vector<std::string> shown = without_dialogue(without_times(run.out_lines()));
    const auto looking =
        std::find(shown.begin(), shown.end(), "HH:MM:SS: Looking for the instrument...");
    ASSERT_TRUE(looking != shown.end() && looking + 1 != shown.end()) << run.out;
    // Found without a power cycle. Which of the search's steps heard the
    // console first depends on how quickly the sandbox, sharing the machine,
    // answers: a stall of it makes the search go on to the transfer rates or
    // to "stop", and the console is found there.
    EXPECT_THAT(looking[1],
                testing::AnyOf(testing::StartsWith("HH:MM:SS: Found the boot loader's console"),
                               testing::Eq("HH:MM:SS: Stopped the instrument in its boot loader")))
        << run.out;
    EXPECT_THAT(run.out, testing::Not(testing::HasSubstr("Switch the instrument off"))) << run.out;
    EXPECT_EQ(shown.back(), "Update finished");
    sandbox.stop();
    expect_release_in_flash(dir, sizes);
}

INSTANTIATE_TEST_SUITE_P(
    CutOff, UBootRecovery,
    // At the fast pace: at the default one each run takes over a minute.
    testing::Values(RecoveryCase{"InsideATransfer", "Sending: loadx 10000000", {"--fast"}},
                    // 2 s after the last byte the receiver throws input away
                    // until the line has been quiet for 2 s.
                    RecoveryCase{"InsideATransferThrowingInputAway",
                                 "Sending: loadx 10000000",
                                 {"--fast"},
                                 2500ms},
                    RecoveryCase{"InsideAWrite", "Sending: sf write $apu1_addr", {"--fast"}}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

// An update cut off inside APU1's transfer, then the power: --recover,
// started while the instrument is off, which is switched on a second later.
// The first-stage loader gets "stop" within its window, U-Boot's countdown a
// key, and the release is installed. The person is not asked for a power
// cycle: the instrument starts before the search runs out.
TEST(UBootRecoveryFromOff, RealTimeHaltsTheBootChainSwitchedOnOneSecondAfterTheStart) {
    const TempDir dir;
    const Sizes& sizes = recovery_sizes;
    prepare(dir, older_release, sizes);
    {
        const UBootSandbox sandbox(UBOOT_SANDBOX_DIR, dir.path());
        ASSERT_NO_FATAL_FAILURE(cut_off(dir, sandbox, {"--fast"}, "Sending: loadx 10000000"));
    }  // the power cut: U-Boot ends

    FirstStageRelay relay(UBOOT_SANDBOX_DIR, dir.path());
    const auto started = std::chrono::steady_clock::now();
    RunningProgram program(dir.path(), {"--port", relay.device(), "-w", "--fast", "--recover"});
    relay.switch_on_at(started + 1s);
    const Finished run = program.wait(60s);
    relay.stop();
    const std::string shown_run = run.out + run.err + relay.log();

    EXPECT_FALSE(relay.missed_window()) << shown_run;
    EXPECT_EQ(run.status, 0) << shown_run;
    const std::vector<std::string> shown = without_times(run.out_lines());
    const auto looking =
        std::find(shown.begin(), shown.end(), "HH:MM:SS: Looking for the instrument...");
    ASSERT_TRUE(looking != shown.end() && looking + 1 != shown.end()) << shown_run;
    EXPECT_EQ(looking[1], "HH:MM:SS: Stopped the instrument in its boot loader") << shown_run;
    EXPECT_THAT(run.out, testing::Not(testing::HasSubstr("Switch the instrument off")))
        << shown_run;
    EXPECT_EQ(shown.back(), "Update finished") << shown_run;
    expect_release_in_flash(dir, sizes);
}

// The environment block that the tests write and read: what it holds comes
// back, and a block that U-Boot would refuse is refused.
struct BlockCase {
    std::string name;
    std::function<void(std::string&)> damage;
    std::string message;  // empty: read as written
};

class UBootEnvironmentBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(UBootEnvironmentBlock, ReadsWhatWasWrittenUnlessDamaged) {
    std::string block = uboot_environment_block(starting_environment);
    ASSERT_EQ(block.size(), UBootFlash::environment_size);
    GetParam().damage(block);
    if (GetParam().message.empty()) {
        const std::map<std::string, std::string> expected(starting_environment.begin(),
                                                          starting_environment.end());
        EXPECT_EQ(read_uboot_environment(block), expected);
    } else {
        EXPECT_THROW_MSG_THAT(read_uboot_environment(block), std::runtime_error,
                              testing::HasSubstr(GetParam().message));
    }
}

// The block with its data replaced by data and a CRC-32 that matches.
void replace_data(std::string& block, const std::string& data) {
    block = uboot_environment_block({}, block.size());
    block.replace(4, data.size(), data);
    const std::uint32_t crc = kelo2sim::crc32(std::string_view(block).substr(4));
    for (int i = 0; i < 4; ++i) block[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UBootEnvironmentBlock,
    testing::Values(
        BlockCase{"AsWritten", [](std::string&) {}, ""},
        BlockCase{"CrcDamaged", [](std::string& b) { b[0] ^= 1; }, "CRC-32"},
        BlockCase{"DataDamaged", [](std::string& b) { b[10] ^= 0x20; }, "CRC-32"},
        BlockCase{"ByteAfterTheEndDamaged", [](std::string& b) { b.back() = 1; }, "CRC-32"},
        BlockCase{"NoEnd", [](std::string& b) { replace_data(b, std::string(b.size() - 4, 'a')); },
                  "no end"},
        BlockCase{"EntryWithoutEquals",
                  [](std::string& b) { replace_data(b, std::string("a=1\0b\0\0", 7)); },
                  "without '='"}),
    [](const testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kelo2
