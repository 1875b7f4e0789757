// kelo2-bench-update: a whole update of the simulated instrument with images
// of the release's sizes, timed against its floor, with its CPU time and peak
// memory.
//
// The floor is what the exchange has to wait for with this instrument:
// - every receive window, one second each, as the exchange and the
//   instrument's answers make them (a drain after a command that printed
//   something takes two windows: one with the output, one silent);
// - from each "loadx" to the receiver's first request, its request interval
//   (it covers the two windows of the drain after "loadx");
// - the flash waits, the image size divided by 1,000,000 seconds, twice per
//   image;
// - the transfers over the simulated line, measured with a minimal reference
//   sender (plain reads and writes, nothing else) that moves the same images
//   into a second simulated instrument over the same line, in the same run.
//
// The same update then runs with the simulated USB-serial bridge's latency
// timer at 16 ms (its default) and at 1 ms, against the same floor: the
// timer is not part of it, so the ratios show what the timer costs.
// "--only latency" runs just those two updates (and the floor's transfers).
// "--only fleet" runs one update, then three fresh instruments updated by one
// run of the program (-p three times), and reports the ratio of the two and
// the program's CPU time per instrument.
//
// The update with --fast, and with --fast --verify, is timed against the
// floor's transfers and the flash's own work: the time the line and the flash
// need whatever the pace. The simulated flash works at its default rate,
// 1,000,000 bytes a second, unless --flash-rate says otherwise; its work is
// each image's erase (rounded up to the 4 KiB erase size) and write, and the
// saving of the environment's 64 KiB sector (erase and write).
// "--only fast" runs just those two (and the floor's transfers); "--only
// paces" the update at both paces, without --verify.
// "--only baud" runs the update with --fast, then with --fast --baud 3000000
// (each transfer on a line three times as fast), and reports their ratio.
// "--only recovery" runs the update with --fast, then three updates cut off
// and recovered with --fast --recover: two whose instrument loses its power
// inside the first "sf write" (the program killed too), powered on again as
// soon as the recovery asks for it, or 1 s after the recovery starts, each
// timed from that power-on to the end; and one whose program is killed once
// APU1's "loadx" has been sent, timed whole. It reports what the first and
// the last add to the plain update with --fast, and what the early power-on
// adds to the one when asked.
// "--only console" times the program with --fast from its start to the
// console's answer (its "Uboot version" line) on a fresh instrument, killed
// there; five runs each with the bridge's latency timer off and at 16 ms,
// and the same with the program named by --before (an earlier build), the
// two in turns; it reports the medians.
// "--only changed" runs the update with --fast, then on the same instrument
// with --fast --only-changed three times: with the release unchanged, with
// one byte in the middle of the logic image (PL) changed, and with a new
// logic image; it reports their times, that image's part of the first, and
// where the time of the one-byte run goes (from its output's arrival times).
// With --before UPDATE_FIRMWARE the same sequence then runs with that
// program (another build, such as an earlier one) on an instrument of its
// own, from the same release; its figures carry the prefix "before_".
// "--only compress" runs, each on a fresh instrument, the realistic releases
// (real ARM machine code for the APUs, a bitstream model with half and with
// 90 % of its frames in use for the logic) with --fast, --fast --compress,
// --fast --compress --baud 3000000 and --fast --baud 3000000, and the
// incompressible release (random bytes) with --fast and --fast --compress;
// it reports their times and the ratios of each release's compressed runs
// to its plain ones.
//
// Prints NAME=VALUE lines on standard output; progress on standard error.

#include "image_file.hpp"
#include "process.hpp"
#include "release_kind.hpp"

#include "boot_loader.hpp"
#include "checksum.hpp"
#include "flash.hpp"
#include "xmodem_receiver.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace bench;
namespace fs = std::filesystem;

struct Image {
    std::string prefix;
    std::string filename;
    std::uint64_t dram;
    std::uint64_t flash;
    std::uint64_t size;
};

// The release's image table with its sizes.
const std::vector<Image> images = {
    {"APU0", "cpu0.bin", 0x1000, 0xC00000, shipped_sizes.apu0},
    {"APU1", "cpu1.bin", 0x10000000, 0xE00000, shipped_sizes.apu1},
    {"PL", "kelo2.bit.conv", 0x1000, 0x400000, shipped_sizes.pl},
};

// Receive windows of a whole update with this instrument, by construction.
// Before the images: a silent drain (1), the drains after "syst:rest" and
// the two "stop" lines, each of which the instrument answers (2 each), the
// version window (1) and the silent drain before "sf probe" (1).
constexpr int windows_before_images = 1 + 2 + 2 + 2 + 1 + 1;
// Per image, leaving out the drain after "loadx": the drain before "loadx"
// (2 for the first image, which finds the answer to "sf probe"; 1 after),
// the drain before the variables, which finds the transfer's report (2), the
// drain before the erase, which finds the variables' echoes (2), the erase
// window (1), the silent drain before the write (1) and the write window (1).
constexpr int windows_first_image = 2 + 2 + 2 + 1 + 1 + 1;
constexpr int windows_other_image = 1 + 2 + 2 + 1 + 1 + 1;
// After the images: the drain that finds the echo of "setenv bootcmd" (2),
// the counter window (1), the drain that finds the echo of the counter's
// "setenv" (2) and the save window (1).
constexpr int windows_after_images = 2 + 1 + 2 + 1;
// The drain after "loadx": its answer, then a silent window; the request
// interval covers both.
constexpr int windows_loadx_drain = 2;

constexpr std::chrono::seconds update_limit{900};

struct Settings {
    std::string sim_exe;
    std::string update_exe;
    std::string version_file;
    unsigned wire_baud = 921600;
    // "latency", "fast", "paces", "fleet", "baud", "changed", "recovery", "console" or
    // "compress": only those; empty: all but the last six
    std::string only;
    // Another update-firmware (an earlier build) to run beside this one, for
    // "console" and "changed"; none when empty.
    std::string before_exe;
    std::optional<double> flash_rate;  // bytes a second; the simulator's default when not given
    std::optional<double> flash_read_rate;  // the same for sf read alone
};

// The simulated flash's own work in a whole update, in seconds: each image's
// erase, rounded up to the erase size as "+length" asks, and its write, then
// the erase and write of the environment's sector.
double flash_work_s(const Settings& settings) {
    const kelo2sim::FlashSpeed speed{settings.flash_rate
                                         ? static_cast<std::uint64_t>(*settings.flash_rate)
                                         : kelo2sim::FlashSpeed::default_bytes_per_second};
    constexpr std::uint64_t erase_size = kelo2sim::Flash::default_erase_size;
    std::chrono::milliseconds work{};
    for (const Image& image : images)
        work += speed.time_for((image.size + erase_size - 1) / erase_size * erase_size) +
                speed.time_for(image.size);
    work += speed.time_for(2 * erase_size);
    return std::chrono::duration<double>(work).count();
}

// The bridge's latency timers the update runs with, in milliseconds.
constexpr unsigned latency_timers[] = {16, 1};

[[noreturn]] void fail_errno(const std::string& what) {
    throw BenchError(fmt::format("{}: {}", what, std::strerror(errno)));
}

Settings parse(int argc, char* argv[]) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            throw BenchError(fmt::format("{} needs a value", option));
        const std::string value = argv[++i];
        if (option == "--sim")
            settings.sim_exe = fs::absolute(value).string();
        else if (option == "--update")
            settings.update_exe = fs::absolute(value).string();
        else if (option == "--version-file")
            settings.version_file = fs::absolute(value).string();
        else if (option == "--wire-baud")
            settings.wire_baud = static_cast<unsigned>(std::stoul(value));
        else if (option == "--flash-rate")
            settings.flash_rate = std::stod(value);
        else if (option == "--flash-read-rate")
            settings.flash_read_rate = std::stod(value);
        else if (option == "--before")
            settings.before_exe = fs::absolute(value).string();
        else if (option == "--only" &&
                 (value == "latency" || value == "fast" || value == "paces" || value == "fleet" ||
                  value == "baud" || value == "changed" || value == "recovery" ||
                  value == "console" || value == "compress"))
            settings.only = value;
        else if (option == "--only")
            throw BenchError(fmt::format(
                "--only wants latency, fast, paces, fleet, baud, changed, recovery, console or "
                "compress, got {}",
                value));
        else
            throw BenchError(fmt::format("unknown option {}", option));
    }
    if (!settings.before_exe.empty() && settings.only != "changed" && settings.only != "console")
        throw BenchError("--before goes with --only changed or --only console");
    if (settings.sim_exe.empty() || settings.update_exe.empty() || settings.version_file.empty())
        throw BenchError(
            "usage: kelo2-bench-update --sim KELO2_SIM --update UPDATE_FIRMWARE "
            "--version-file VERSION_H [--wire-baud N] [--flash-rate BYTES_PER_S] "
            "[--flash-read-rate BYTES_PER_S] [--before UPDATE_FIRMWARE] "
            "[--only latency|fast|paces|fleet|baud|changed|recovery|console|compress]");
    return settings;
}

// A simulated instrument with its flash and environment in dir, named by tag;
// its bridge holds output for latency_ms (0: passes it on at once).
class Instrument {
public:
    Instrument(const Settings& settings, const fs::path& dir, const std::string& tag,
               unsigned latency_ms = 0)
        : _log(open_for_writing(dir / (tag + "-sim.log"))) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            fail_errno("cannot make a pipe");
        Fd reading(ends[0]);
        Fd writing(ends[1]);
        std::vector<std::string> args{settings.sim_exe,
                                      "--flash",
                                      (dir / (tag + "-flash.bin")).string(),
                                      "--env",
                                      (dir / (tag + "-env.txt")).string(),
                                      "--exit-with-parent"};
        if (settings.wire_baud != 0) {
            args.push_back("--wire-baud");
            args.push_back(std::to_string(settings.wire_baud));
        }
        if (settings.flash_rate) {
            args.push_back("--flash-rate");
            args.push_back(fmt::format("{}", *settings.flash_rate));
        }
        if (settings.flash_read_rate) {
            args.push_back("--flash-read-rate");
            args.push_back(fmt::format("{}", *settings.flash_read_rate));
        }
        if (latency_ms != 0) {
            args.push_back("--latency-timer");
            args.push_back(std::to_string(latency_ms));
        }
        _process.emplace(Command{args, dir, -1, writing.get(), _log.get()});
        writing.reset();
        _device = _first_line(reading.get());
    }
    ~Instrument() {
        if (_process) {
            _process->signal(SIGTERM);
            _process->wait();
        }
    }
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    const std::string& device() const { return _device; }

    // Switches its power off or on.
    void power(bool on) { _process->signal(on ? SIGUSR2 : SIGUSR1); }

private:
    static std::string _first_line(int fd) {
        std::string line;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 10'000) <= 0)
                throw BenchError("the simulator did not name its device");
            char c;
            const ssize_t got = read(fd, &c, 1);
            if (got <= 0)
                throw BenchError("the simulator ended before naming its device");
            if (c == '\n')
                return line;
            line += c;
        }
    }

    Fd _log;
    std::optional<Process> _process;
    std::string _device;
};

// The console of a simulated instrument, seen from a plain terminal.
class Console {
public:
    explicit Console(const std::string& device) {
        _fd = Fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        termios settings{};
        if (_fd.get() < 0 || tcgetattr(_fd.get(), &settings) != 0)
            fail_errno("cannot open " + device);
        cfmakeraw(&settings);
        if (tcsetattr(_fd.get(), TCSANOW, &settings) != 0)
            fail_errno("cannot set up " + device);
    }

    void write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(_fd.get(), bytes.data(), bytes.size());
            if (written > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
            } else if (written < 0 && errno == EAGAIN) {
                pollfd ready{_fd.get(), POLLOUT, 0};
                poll(&ready, 1, 1000);
            } else if (errno != EINTR) {
                fail_errno("cannot write to the simulator");
            }
        }
    }

    // Reads until text has arrived; fails after the time limit.
    void read_until(std::string_view text,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + limit;
        while (_seen.find(text) == std::string::npos) {
            if (!_read_some(deadline))
                throw BenchError(fmt::format("the simulator did not print \"{}\"", text));
        }
        _seen.erase(0, _seen.find(text) + text.size());
    }

    // The next byte, waiting up to the limit.
    std::optional<char> read_byte(std::chrono::milliseconds limit) {
        if (_seen.empty() && !_read_some(Clock::now() + limit))
            return std::nullopt;
        const char c = _seen.front();
        _seen.erase(0, 1);
        return c;
    }

    void forget() { _seen.clear(); }

private:
    bool _read_some(Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() < 0)
                return false;
            pollfd ready{_fd.get(), POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
                fail_errno("cannot wait for the simulator");
            char buffer[4096];
            const ssize_t got = ::read(_fd.get(), buffer, sizeof buffer);
            if (got > 0) {
                _seen.append(buffer, static_cast<std::size_t>(got));
                return true;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR)
                fail_errno("cannot read from the simulator");
        }
    }

    Fd _fd;
    std::string _seen;
};

// Sends one file as XMODEM-1K with CRC-16, as plainly as it can be done:
// one write per block, then a read for the reply. Gives the seconds from the
// first block to the acknowledged end.
double reference_send(Console& console, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string data(1024, '\0');
    std::string block;
    std::uint8_t number = 1;
    const auto start = Clock::now();
    const auto await_ack = [&]() {
        for (;;) {
            const auto reply = console.read_byte(std::chrono::seconds(5));
            if (!reply)
                return false;
            if (*reply == '\x06')
                return true;
        }
    };
    for (;;) {
        in.read(data.data(), 1024);
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count == 0)
            break;
        data.replace(count, 1024 - count, 1024 - count, '\x1a');
        const std::uint16_t crc = kelo2sim::crc16_xmodem(data);
        block.assign({'\x02', static_cast<char>(number), static_cast<char>(255 - number)});
        block += data;
        block += static_cast<char>(crc >> 8);
        block += static_cast<char>(crc & 0xFF);
        console.write_all(block);
        if (!await_ack())
            throw BenchError(
                fmt::format("the reference transfer of {} was not acknowledged", file.string()));
        ++number;
    }
    console.write_all("\x04");
    if (!await_ack())
        throw BenchError("the reference transfer's end was not acknowledged");
    return seconds_between(start, Clock::now());
}

// Brings a fresh instrument to its console and sends every image to RAM.
double reference_transfers(const Settings& settings, const fs::path& dir) {
    Instrument instrument(settings, dir, "reference");
    Console console(instrument.device());
    console.write_all("syst:rest\r\n");
    console.read_until("enter U-Boot");
    console.write_all("stop\r\n");
    console.read_until("to abort");
    console.write_all("stop\r\n");
    console.read_until("=> ");
    double total = 0;
    for (const Image& image : images) {
        console.forget();
        console.write_all(fmt::format("loadx {:X}\r", image.dram));
        console.read_until("bps...\r\nC");
        total += reference_send(console, dir / "prebuilt" / image.filename);
        console.read_until("## Start Addr");
        console.read_until("=> ");
    }
    return total;
}

struct Trace {
    int windows = 0;
    double sleeps_s = 0;
};

// The receive windows and waits that a run at verbosity 3 wrote.
Trace read_trace(const fs::path& log) {
    Trace trace;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Receiving: "))
            ++trace.windows;
        const auto at = line.find(": Sleeping ");
        if (at != std::string::npos) {
            const std::string_view rest = std::string_view(line).substr(at + 11);
            double seconds = 0;
            std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
            trace.sleeps_s += seconds;
        }
    }
    return trace;
}

bool check_instrument(const Settings& settings, const fs::path& dir, const std::string& tag,
                      unsigned updates = 1) {
    std::vector<std::string> args{settings.sim_exe, "--check",
                                  "--flash",        (dir / (tag + "-flash.bin")).string(),
                                  "--env",          (dir / (tag + "-env.txt")).string()};
    for (const Image& image : images)
        args.push_back(fmt::format("--image={:X}:{}", image.flash,
                                   (dir / "prebuilt" / image.filename).string()));
    args.push_back(fmt::format("--expect=firmware_updates={}", updates));
    args.push_back("--expect=bootcmd=run boot_full");
    const Fd log = open_for_writing(dir / (tag + "-check.log"));
    Process check({args, dir, -1, log.get(), log.get()});
    return check.wait().status == 0;
}

// Waits for a run of the program to end, at most update_limit.
Usage wait_for_update(Process& update) {
    pollfd done{update.exit_fd(), POLLIN, 0};
    if (poll(&done, 1, static_cast<int>(std::chrono::milliseconds(update_limit).count())) <= 0)
        throw BenchError(fmt::format("the update has not ended within {} s", update_limit.count()));
    return update.wait();
}

// A program's standard output taken through a pipe: written to log as it
// comes, and to stamped with each line's arrival in seconds since this was
// made, finer than the log's own whole-second stamps.
class StampedOutput {
public:
    StampedOutput(const fs::path& log, const fs::path& stamped)
        : _log(open_for_writing(log)), _stamped(open_for_writing(stamped)), _start(Clock::now()) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            fail_errno("cannot make a pipe");
        _reading = Fd(ends[0]);
        _writing = Fd(ends[1]);
        _copier = std::thread([this] { _copy(); });
    }
    ~StampedOutput() {
        _writing.reset();
        _copier.join();
    }
    StampedOutput(const StampedOutput&) = delete;
    StampedOutput& operator=(const StampedOutput&) = delete;

    // The end the program writes to; close_writer() once it has been started.
    int writer() const { return _writing.get(); }
    void close_writer() { _writing.reset(); }

private:
    void _copy() {
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(_reading.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            const std::string_view chunk(buffer, static_cast<std::size_t>(got));
            _write(_log.get(), chunk);
            const double at = seconds_between(_start, Clock::now());
            for (const char c : chunk) {
                line += c;
                if (c == '\n') {
                    _write(_stamped.get(), fmt::format("{:.3f} {}", at, line));
                    line.clear();
                }
            }
        }
        if (!line.empty())
            _write(_stamped.get(),
                   fmt::format("{:.3f} {}\n", seconds_between(_start, Clock::now()), line));
    }
    static void _write(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;  // the log is lost; the run goes on
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    Fd _log;
    Fd _stamped;
    Fd _reading;
    Fd _writing;
    Clock::time_point _start;
    std::thread _copier;
};

// One run of the program over fresh instruments, one per tag in
// instrument_tags, each given with --port, with the options extra beside the
// usual ones; its log and standard error are named by tag, each instrument's
// flash and environment by its own tag. Stamped: the log also goes to
// tag.stamped with each line's arrival time.
Usage run_updater(const Settings& settings, const fs::path& dir, const std::string& tag,
                  const std::vector<std::string>& instrument_tags,
                  const std::vector<std::string>& extra, unsigned latency_ms = 0,
                  bool stamped = false) {
    std::vector<std::unique_ptr<Instrument>> instruments;
    std::vector<std::string> args{settings.update_exe};
    for (const std::string& instrument_tag : instrument_tags) {
        instruments.push_back(
            std::make_unique<Instrument>(settings, dir, instrument_tag, latency_ms));
        args.insert(args.end(), {"--port", instruments.back()->device()});
    }
    const Fd null = open_null();
    std::optional<StampedOutput> stamping;
    Fd out;
    if (stamped)
        stamping.emplace(dir / (tag + ".log"), dir / (tag + ".stamped"));
    else
        out = open_for_writing(dir / (tag + ".log"));
    const Fd err = open_for_writing(dir / (tag + ".err"));
    args.insert(args.end(), {"-w", "-vvv"});
    args.insert(args.end(), extra.begin(), extra.end());
    Process update({args, dir, null.get(), stamping ? stamping->writer() : out.get(), err.get()});
    if (stamping)
        stamping->close_writer();
    return wait_for_update(update);
}

// One update of a fresh instrument, with the options extra beside the usual
// ones; its log, standard error, flash and environment are named by tag.
Usage run_update(const Settings& settings, const fs::path& dir, const std::string& tag,
                 const std::vector<std::string>& extra, unsigned latency_ms = 0) {
    return run_updater(settings, dir, tag, {tag}, extra, latency_ms);
}

struct CheckedRun {
    Usage usage;
    bool installed = false;  // the release was found in the flash and environment
};

// run_update(), then the verdict on what it left in the instrument.
CheckedRun checked_update(const Settings& settings, const fs::path& dir, const std::string& tag,
                          const std::vector<std::string>& extra, unsigned latency_ms = 0) {
    CheckedRun run{run_update(settings, dir, tag, extra, latency_ms)};
    run.installed = run.usage.status == 0 && check_instrument(settings, dir, tag);
    std::cerr << fmt::format("  {:.3f} s, status {}, {}\n", run.usage.wall_s, run.usage.status,
                             run.installed ? "images and environment in place" : "NOT INSTALLED");
    std::ifstream log(dir / (tag + ".log"));
    for (std::string line; std::getline(log, line);)
        if (line.starts_with("Error: "))
            std::cerr << "  " << line << '\n';
    return run;
}

// Prints whether every update installed the release; fails when one did not,
// and leaves dir in place for a look.
int report_installed(bool installed, ScratchDir& dir) {
    std::cout << fmt::format("installed={}\n", installed ? 1 : 0);
    if (!installed) {
        dir.keep();
        throw BenchError(
            fmt::format("an update did not install the release; see {}", dir.path().string()));
    }
    return 0;
}

// One update, then three instruments at once in one run of the program: the
// ratio of their wall times, and the program's CPU time per instrument.
int run_fleet(const Settings& settings, ScratchDir& dir) {
    std::cerr << "  one update (update-firmware -w -vvv)...\n";
    const CheckedRun single = checked_update(settings, dir.path(), "single", {});
    const std::vector<std::string> tags = {"fleet0", "fleet1", "fleet2"};
    std::cerr << "  three instruments at once (-p three times)...\n";
    const Usage fleet = run_updater(settings, dir.path(), "fleet", tags, {});
    bool installed = single.installed && fleet.status == 0;
    for (const std::string& tag : tags)
        installed = installed && check_instrument(settings, dir.path(), tag);
    std::cerr << fmt::format("  {:.3f} s, status {}\n", fleet.wall_s, fleet.status);

    const double count = static_cast<double>(tags.size());
    std::cout << fmt::format("single_s={:.3f}\nsingle_cpu_share={:.5f}\n", single.usage.wall_s,
                             single.usage.cpu_s() / single.usage.wall_s);
    std::cout << fmt::format("fleet_instruments={}\nfleet_s={:.3f}\nfleet_ratio={:.4f}\n",
                             tags.size(), fleet.wall_s, fleet.wall_s / single.usage.wall_s);
    std::cout << fmt::format("fleet_user_s={:.3f}\nfleet_system_s={:.3f}\n", fleet.user_s,
                             fleet.system_s);
    std::cout << fmt::format("fleet_cpu_share_per_instrument={:.5f}\n",
                             fleet.cpu_s() / count / fleet.wall_s);
    std::cout << fmt::format("fleet_max_rss_kib={}\n", fleet.max_rss_kib);
    return report_installed(installed, dir);
}

// The rate of the faster transfers: one that the bridge makes exactly and the
// simulated instrument's UART within 1 %.
constexpr unsigned faster_baud = 3000000;

// The update with --fast, then the same with each transfer at faster_baud,
// in the same run: the ratio of their wall times.
int run_baud(const Settings& settings, ScratchDir& dir) {
    std::cerr << "  the update with --fast...\n";
    const CheckedRun fast = checked_update(settings, dir.path(), "fast", {"--fast"});
    std::cerr << fmt::format("  the update with --fast --baud {}...\n", faster_baud);
    const CheckedRun faster = checked_update(settings, dir.path(), "baud",
                                             {"--fast", "--baud", std::to_string(faster_baud)});
    std::cout << fmt::format("wire_baud={}\nfaster_baud={}\n", settings.wire_baud, faster_baud);
    std::cout << fmt::format("fast_s={:.3f}\nbaud_fast_s={:.3f}\nbaud_ratio={:.4f}\n",
                             fast.usage.wall_s, faster.usage.wall_s,
                             faster.usage.wall_s / fast.usage.wall_s);
    return report_installed(fast.installed && faster.installed, dir);
}

// The seconds, by the log's time stamps ("12:34:56: "), from the line that
// holds from to the first line after it that holds to: whole seconds, so
// within a second of the truth.
double logged_seconds(const fs::path& log, std::string_view from, std::string_view to) {
    std::ifstream in(log);
    std::optional<int> start;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 10 || line[2] != ':' || line[5] != ':' || line[8] != ':')
            continue;
        const int at = std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 +
                       std::stoi(line.substr(6, 2));
        if (!start && line.find(from) != std::string::npos)
            start = at;
        else if (start && line.find(to) != std::string::npos)
            return (at - *start + 24 * 3600) % (24 * 3600);
    }
    throw BenchError(fmt::format("{} has no \"{}\" followed by \"{}\"", log.string(), from, to));
}

// Writes the release's images into dir/prebuilt: the same bytes every time.
void write_release(const fs::path& dir, ReleaseKind kind = ReleaseKind::incompressible) {
    const std::array<std::string, 3> bytes = release_images(kind);
    for (std::size_t i = 0; i < images.size(); ++i)
        write_file(dir / "prebuilt" / images[i].filename, bytes[i]);
}

// Changes the byte at offset in the file to another value that is not the
// transfer's fill byte 0x1A.
void change_one_byte(const fs::path& path, std::uint64_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char byte = 0;
    file.seekg(static_cast<std::streamoff>(offset));
    file.get(byte);
    char changed = static_cast<char>(byte ^ 0x01);
    if (changed == '\x1a')
        changed = static_cast<char>(byte ^ 0x02);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(changed);
    if (!file.flush())
        throw BenchError("cannot change a byte of " + path.string());
}

// The seconds at which the lines of a stamped log that hold each text in
// turn arrived: each searched from the line after the last one found.
std::vector<double> stamped_seconds(const fs::path& stamped,
                                    const std::vector<std::string_view>& texts) {
    std::ifstream in(stamped);
    std::vector<double> seconds;
    for (std::string line; seconds.size() < texts.size() && std::getline(in, line);) {
        if (line.find(texts[seconds.size()]) != std::string::npos)
            seconds.push_back(std::stod(line));
    }
    if (seconds.size() < texts.size())
        throw BenchError(fmt::format("{} has no \"{}\" where it was expected", stamped.string(),
                                     texts[seconds.size()]));
    return seconds;
}

// Where the time of an update that sends the logic image (whole or in part)
// goes, from its stamped log and its whole wall time.
struct LogicPhases {
    double to_console_s;   // from the start to the boot loader's version
    double reads_s;        // the probe, each region's read-back and CRC-32s, up to PL's transfer
    double transfer_s;     // PL's transfer
    double ram_check_s;    // from the transfer's end to the erase: its check and variables
    double erase_write_s;  // PL's erase and write
    double end_s;          // the boot command, the counter, the saved environment, the reset
};

LogicPhases logic_phases(const fs::path& stamped, double wall_s) {
    const std::vector<double> at =
        stamped_seconds(stamped, {"Uboot version", "Transfering PL", "Upload done", "Erasing Flash",
                                  "Sending: setenv bootcmd"});
    return {at[0], at[1] - at[0], at[2] - at[1], at[3] - at[2], at[4] - at[3], wall_s - at[4]};
}

// The times of one program's sequence on one instrument.
struct ChangedSequence {
    double whole_s = 0;          // the whole update with --fast
    double logic_alone_s = 0;    // the logic image's part of it, by the log's whole seconds
    double unchanged_s = 0;      // --fast --only-changed, the release unchanged
    double one_byte_s = 0;       // the same, one byte of the logic image changed
    double logic_changed_s = 0;  // the same, a new logic image
    LogicPhases one_byte_phases{};
    bool installed = false;  // every run ended well and left the release in place
};

// The whole update with --fast of a fresh instrument, named by tag, then the
// same instrument again with --fast --only-changed: the release unchanged,
// one byte in the middle of the logic image changed, then a new logic image.
// The release in dir/prebuilt must be the one write_release() writes; after
// each run the flash and environment must hold what was given.
ChangedSequence run_changed_sequence(const Settings& settings, const fs::path& dir,
                                     const std::string& tag) {
    ChangedSequence sequence;
    unsigned updates = 0;
    bool installed = true;
    const auto update = [&](const std::string& step, const std::vector<std::string>& extra) {
        const Usage usage = run_updater(settings, dir, tag + "-" + step, {tag}, extra, 0, true);
        installed =
            installed && usage.status == 0 && check_instrument(settings, dir, tag, ++updates);
        std::cerr << fmt::format("  {:.3f} s, status {}, {}\n", usage.wall_s, usage.status,
                                 installed ? "images and environment in place" : "NOT INSTALLED");
        return usage.wall_s;
    };
    const std::vector<std::string> fast = {"--fast"}, only_changed = {"--fast", "--only-changed"};
    const Image& logic = images.back();

    std::cerr << "  the update with --fast...\n";
    sequence.whole_s = update("whole", fast);
    sequence.logic_alone_s = logged_seconds(dir / (tag + "-whole.log"), ": Transfering PL...",
                                            ": Sending: setenv bootcmd");
    std::cerr << fmt::format("  the logic image's part {:.0f} s\n", sequence.logic_alone_s);
    std::cerr << "  again with --fast --only-changed, the release unchanged...\n";
    sequence.unchanged_s = update("same", only_changed);
    change_one_byte(dir / "prebuilt" / logic.filename, logic.size / 2);
    std::cerr << "  again with --fast --only-changed, one byte of the logic image changed...\n";
    sequence.one_byte_s = update("byte", only_changed);
    sequence.one_byte_phases = logic_phases(dir / (tag + "-byte.stamped"), sequence.one_byte_s);
    write_image(dir / "prebuilt" / logic.filename, logic.size, 99);
    std::cerr << "  again with --fast --only-changed, a new logic image...\n";
    sequence.logic_changed_s = update("logic", only_changed);
    sequence.installed = installed;
    return sequence;
}

void print_changed_sequence(const std::string& prefix, const ChangedSequence& sequence) {
    std::cout << fmt::format("{0}whole_fast_s={1:.3f}\n{0}logic_alone_s={2:.0f}\n", prefix,
                             sequence.whole_s, sequence.logic_alone_s);
    std::cout << fmt::format("{0}unchanged_s={1:.3f}\n{0}one_byte_s={2:.3f}\n", prefix,
                             sequence.unchanged_s, sequence.one_byte_s);
    std::cout << fmt::format("{}logic_changed_s={:.3f}\n", prefix, sequence.logic_changed_s);
    const LogicPhases& phases = sequence.one_byte_phases;
    std::cout << fmt::format(
        "{0}one_byte_to_console_s={1:.3f}\n{0}one_byte_reads_s={2:.3f}\n"
        "{0}one_byte_transfer_s={3:.3f}\n{0}one_byte_ram_check_s={4:.3f}\n"
        "{0}one_byte_erase_write_s={5:.3f}\n{0}one_byte_end_s={6:.3f}\n",
        prefix, phases.to_console_s, phases.reads_s, phases.transfer_s, phases.ram_check_s,
        phases.erase_write_s, phases.end_s);
}

// The sequence of run_changed_sequence(), then, with --before, the same with
// that program on an instrument of its own, from the same release.
int run_changed(const Settings& settings, ScratchDir& dir) {
    const ChangedSequence after = run_changed_sequence(settings, dir.path(), "changed");
    std::optional<ChangedSequence> before;
    if (!settings.before_exe.empty()) {
        std::cerr << fmt::format("  the same with {}:\n", settings.before_exe);
        write_release(dir.path());
        Settings earlier = settings;
        earlier.update_exe = settings.before_exe;
        before = run_changed_sequence(earlier, dir.path(), "before-changed");
    }
    std::cout << fmt::format("wire_baud={}\nflash_read_rate={}\n", settings.wire_baud,
                             settings.flash_read_rate.value_or(settings.flash_rate.value_or(
                                 kelo2sim::FlashSpeed::default_bytes_per_second)));
    print_changed_sequence("", after);
    if (before)
        print_changed_sequence("before_", *before);
    return report_installed(after.installed && (!before || before->installed), dir);
}

// A run of the program on one instrument that goes on while the caller
// watches its standard output, tag.log (at -vvv, which shows each line
// sent).
class WatchedRun {
public:
    WatchedRun(const Settings& settings, const fs::path& dir, const std::string& tag,
               const std::string& device, const std::vector<std::string>& extra)
        : _log(dir / (tag + ".log")) {
        std::vector<std::string> args{settings.update_exe, "--port", device, "-w", "-vvv"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Fd null = open_null();
        const Fd out = open_for_writing(_log);
        const Fd err = open_for_writing(dir / (tag + ".err"));
        _process.emplace(Command{args, dir, null.get(), out.get(), err.get()});
    }

    // Waits until the output holds text; fails when the program ends first
    // or the limit passes.
    void await(std::string_view text, std::chrono::seconds limit = update_limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            std::ifstream in(_log);
            const std::string out{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
            if (out.find(text) != std::string::npos)
                return;
            if (_process->poll() || Clock::now() > deadline)
                throw BenchError(fmt::format("{} does not show \"{}\"", _log.string(), text));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void kill() {
        _process->signal(SIGKILL);
        _process->wait();
    }

    Usage wait() { return wait_for_update(*_process); }

private:
    fs::path _log;
    std::optional<Process> _process;
};

const std::string power_cycle_line = "Switch the instrument off, then on again";

// The update with --fast as the base; then an instrument whose power fails
// inside the first sf write, recovered with --fast --recover and switched on
// when asked, timed from that moment to the end; then one left inside its
// XMODEM receiver, recovered and timed whole.
int run_recovery(const Settings& settings, ScratchDir& dir) {
    const std::vector<std::string> fast = {"--fast"}, recover = {"--fast", "--recover"};
    std::cerr << "  the update with --fast...\n";
    const CheckedRun base = checked_update(settings, dir.path(), "recovery-base", fast);

    // An instrument whose power is cut inside its first sf write (the
    // program killed too), then --recover started with it off, switched on
    // when asked or early_s after the start; the time from the power-on to
    // the end, and whether the release was installed.
    const auto power_cut = [&](const std::string& tag,
                               std::optional<double> early_s) -> std::pair<double, bool> {
        Instrument instrument(settings, dir.path(), tag);
        {
            WatchedRun cut(settings, dir.path(), tag + "-cut", instrument.device(), fast);
            cut.await("Sending: sf write");
            instrument.power(false);
            cut.kill();
        }
        WatchedRun recovery(settings, dir.path(), tag, instrument.device(), recover);
        if (early_s) {
            std::this_thread::sleep_for(std::chrono::duration<double>(*early_s));
        } else {
            recovery.await(power_cycle_line);
        }
        instrument.power(true);
        const auto on = Clock::now();
        const Usage usage = recovery.wait();
        const double seconds = seconds_between(on, Clock::now());
        std::cerr << fmt::format("  {:.3f} s from power-on, status {}\n", seconds, usage.status);
        return {seconds, usage.status == 0 && check_instrument(settings, dir.path(), tag)};
    };
    std::cerr << "  the update with --fast, its power cut inside sf write, then --recover, "
                 "switched on when asked...\n";
    const auto [power_s, power_installed] = power_cut("recovery-power", std::nullopt);
    std::cerr << "  the same, switched on 1 s after --recover starts...\n";
    const auto [early_s, early_installed] = power_cut("recovery-power-early", 1.0);

    std::cerr << "  the update with --fast, killed inside APU1's transfer, then --recover...\n";
    Usage receiver{};
    {
        Instrument instrument(settings, dir.path(), "recovery-receiver");
        {
            WatchedRun cut(settings, dir.path(), "recovery-receiver-cut", instrument.device(),
                           fast);
            cut.await("Sending: loadx 10000000");
            cut.kill();
        }
        receiver =
            WatchedRun(settings, dir.path(), "recovery-receiver", instrument.device(), recover)
                .wait();
        std::cerr << fmt::format("  {:.3f} s, status {}\n", receiver.wall_s, receiver.status);
    }
    const bool receiver_installed =
        receiver.status == 0 && check_instrument(settings, dir.path(), "recovery-receiver");

    std::cout << fmt::format("wire_baud={}\nfast_s={:.3f}\n", settings.wire_baud,
                             base.usage.wall_s);
    std::cout << fmt::format("power_recovery_s={:.3f}\npower_recovery_extra_s={:.3f}\n", power_s,
                             power_s - base.usage.wall_s);
    std::cout << fmt::format("early_power_recovery_s={:.3f}\nearly_power_recovery_extra_s={:.3f}\n",
                             early_s, early_s - power_s);
    std::cout << fmt::format("receiver_recovery_s={:.3f}\nreceiver_recovery_extra_s={:.3f}\n",
                             receiver.wall_s, receiver.wall_s - base.usage.wall_s);
    return report_installed(
        base.installed && power_installed && early_installed && receiver_installed, dir);
}

// The seconds from the start of the program with --fast to its "Uboot
// version" line, on a fresh instrument whose bridge holds output for
// latency_ms; the program is killed there.
double console_answer_s(const Settings& settings, const fs::path& dir, const std::string& tag,
                        unsigned latency_ms) {
    Instrument instrument(settings, dir, tag, latency_ms);
    const auto start = Clock::now();
    WatchedRun run(settings, dir, tag, instrument.device(), {"--fast"});
    run.await("Uboot version", std::chrono::seconds(60));
    const double seconds = seconds_between(start, Clock::now());
    run.kill();
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time to the console's answer with --fast, this program and the one
// before it in turns, without the bridge's latency timer and with it at 16 ms.
int run_console(const Settings& settings, ScratchDir& dir) {
    constexpr int runs = 5;
    Settings before = settings;
    before.update_exe = settings.before_exe;
    for (const unsigned latency_ms : {0u, 16u}) {
        std::vector<double> now_s, before_s;
        for (int i = 0; i < runs; ++i) {
            const std::string tag = fmt::format("console{}-{}", latency_ms, i);
            now_s.push_back(console_answer_s(settings, dir.path(), tag, latency_ms));
            if (!settings.before_exe.empty())
                before_s.push_back(
                    console_answer_s(before, dir.path(), tag + "-before", latency_ms));
            std::cerr << fmt::format(
                "  latency timer {} ms, run {}: {:.3f} s{}\n", latency_ms, i + 1, now_s.back(),
                before_s.empty() ? std::string()
                                 : fmt::format(", before {:.3f} s", before_s.back()));
        }
        std::cout << fmt::format("console{}_s={:.3f}\nconsole{}_max_s={:.3f}\n", latency_ms,
                                 median(now_s), latency_ms,
                                 *std::max_element(now_s.begin(), now_s.end()));
        if (!before_s.empty())
            std::cout << fmt::format("console{}_before_s={:.3f}\n", latency_ms, median(before_s));
    }
    std::cout << fmt::format("wire_baud={}\nconsole_runs={}\n", settings.wire_baud, runs);
    return 0;
}

// The releases of release_kinds, each in a folder of its own under dir: the
// realistic ones with --fast, --fast --compress, --fast --compress --baud
// faster_baud and --fast --baud faster_baud; the incompressible one with the
// first two; each on a fresh instrument. The seconds of each and the ratios
// of the compressed runs.
int run_compress(const Settings& settings, ScratchDir& dir) {
    const std::string baud = std::to_string(faster_baud);
    bool installed = true;
    std::cout << fmt::format("wire_baud={}\nfaster_baud={}\n", settings.wire_baud, faster_baud);
    for (const ReleaseKind kind : release_kinds) {
        const std::string name(release_name(kind));
        const fs::path folder = dir.path() / name;
        fs::create_directories(folder / "prebuilt");
        fs::copy_file(settings.version_file, folder / "prebuilt" / "version.h");
        write_release(folder, kind);
        // The seconds of one update of this release.
        const auto update = [&](const std::string& tag, const std::vector<std::string>& extra) {
            std::cerr << fmt::format("  {}, update-firmware {}...\n", name, fmt::join(extra, " "));
            const CheckedRun run = checked_update(settings, folder, tag, extra);
            installed = installed && run.installed;
            return run.usage.wall_s;
        };
        const double fast_s = update("fast", {"--fast"});
        const double compress_s = update("compress", {"--fast", "--compress"});
        std::cout << fmt::format("{0}_fast_s={1:.3f}\n{0}_compress_s={2:.3f}\n", name, fast_s,
                                 compress_s);
        std::cout << fmt::format("{}_compress_ratio={:.4f}\n", name, compress_s / fast_s);
        if (kind == ReleaseKind::incompressible)
            continue;
        const double compress_baud_s =
            update("compress-baud", {"--fast", "--compress", "--baud", baud});
        const double baud_s = update("baud", {"--fast", "--baud", baud});
        std::cout << fmt::format("{0}_compress_baud_s={1:.3f}\n{0}_baud_s={2:.3f}\n", name,
                                 compress_baud_s, baud_s);
        std::cout << fmt::format("{}_compress_baud_ratio={:.4f}\n", name, compress_baud_s / baud_s);
    }
    return report_installed(installed, dir);
}

int run(const Settings& settings) {
    ScratchDir dir("kelo2-update-bench");
    fs::create_directories(dir.path() / "prebuilt");
    fs::copy_file(settings.version_file, dir.path() / "prebuilt" / "version.h");
    write_release(dir.path());
    double flash_waits_s = 0;
    for (const Image& image : images) flash_waits_s += 2 * static_cast<double>(image.size) / 1e6;
    if (settings.only == "fleet")
        return run_fleet(settings, dir);
    if (settings.only == "baud")
        return run_baud(settings, dir);
    if (settings.only == "changed")
        return run_changed(settings, dir);
    if (settings.only == "recovery")
        return run_recovery(settings, dir);
    if (settings.only == "console")
        return run_console(settings, dir);
    if (settings.only == "compress")
        return run_compress(settings, dir);

    std::cerr << "  reference transfers over the simulated line...\n";
    const double transfers_s = reference_transfers(settings, dir.path());
    std::cerr << fmt::format("  {:.3f} s\n", transfers_s);
    bool installed = true;
    std::optional<CheckedRun> plain, verified;
    std::optional<Trace> trace;
    if (settings.only.empty() || settings.only == "paces") {
        std::cerr << "  the update (update-firmware -w -vvv)...\n";
        plain = checked_update(settings, dir.path(), "update", {});
        trace = read_trace(dir.path() / "update.log");
        installed = plain->installed;
    }
    if (settings.only.empty()) {
        std::cerr << "  the same update with --verify...\n";
        verified = checked_update(settings, dir.path(), "verify", {"--verify"});
        installed = installed && verified->installed;
    }
    std::vector<CheckedRun> latency_runs;
    if (settings.only.empty() || settings.only == "latency") {
        for (const unsigned ms : latency_timers) {
            std::cerr << fmt::format("  the update with the bridge's latency timer at {} ms...\n",
                                     ms);
            latency_runs.push_back(
                checked_update(settings, dir.path(), fmt::format("latency{}", ms), {}, ms));
            installed = installed && latency_runs.back().installed;
        }
    }
    std::optional<CheckedRun> fast, fast_verified;
    if (settings.only.empty() || settings.only == "fast" || settings.only == "paces") {
        std::cerr << "  the update with --fast...\n";
        fast = checked_update(settings, dir.path(), "fast", {"--fast"});
        installed = installed && fast->installed;
    }
    if (settings.only.empty() || settings.only == "fast") {
        std::cerr << "  the update with --fast --verify...\n";
        fast_verified = checked_update(settings, dir.path(), "fast-verify", {"--fast", "--verify"});
        installed = installed && fast_verified->installed;
    }

    const int n = static_cast<int>(images.size());
    const int windows = windows_before_images + windows_first_image +
                        (n - 1) * windows_other_image + windows_after_images;
    const double request_s =
        n * std::chrono::duration<double>(kelo2sim::XmodemReceiver::request_interval).count();
    const double floor_s = windows + request_s + flash_waits_s + transfers_s;

    std::cout << fmt::format("wire_baud={}\n", settings.wire_baud);
    std::cout << fmt::format("floor_windows={}\nfloor_windows_s={:.3f}\n", windows,
                             double(windows));
    std::cout << fmt::format("floor_requests={}\nfloor_requests_s={:.3f}\n", n, request_s);
    std::cout << fmt::format("floor_flash_s={:.6f}\n", flash_waits_s);
    std::cout << fmt::format("floor_transfers_s={:.3f}\n", transfers_s);
    std::cout << fmt::format("floor_s={:.3f}\n", floor_s);
    const double fast_floor_s = transfers_s + flash_work_s(settings);
    std::cout << fmt::format(
        "flash_rate={}\n",
        settings.flash_rate.value_or(kelo2sim::FlashSpeed::default_bytes_per_second));
    std::cout << fmt::format("floor_flash_work_s={:.3f}\nfloor_fast_s={:.3f}\n",
                             fast_floor_s - transfers_s, fast_floor_s);
    if (plain) {
        const Usage& usage = plain->usage;
        std::cout << fmt::format("update_s={:.3f}\nratio={:.4f}\n", usage.wall_s,
                                 usage.wall_s / floor_s);
        std::cout << fmt::format("trace_windows={}\nexpected_trace_windows={}\n", trace->windows,
                                 windows + n * windows_loadx_drain);
        std::cout << fmt::format("trace_sleeps_s={:.6f}\n", trace->sleeps_s);
        std::cout << fmt::format("user_s={:.3f}\nsystem_s={:.3f}\ncpu_share={:.5f}\n", usage.user_s,
                                 usage.system_s, usage.cpu_s() / usage.wall_s);
        std::cout << fmt::format("max_rss_kib={}\n", usage.max_rss_kib);
    }
    if (verified) {
        std::cout << fmt::format("verify_s={:.3f}\nverify_ratio={:.4f}\n", verified->usage.wall_s,
                                 verified->usage.wall_s / plain->usage.wall_s);
    }
    for (std::size_t i = 0; i < latency_runs.size(); ++i) {
        const double wall_s = latency_runs[i].usage.wall_s;
        std::cout << fmt::format("latency{0}_s={1:.3f}\nlatency{0}_ratio={2:.4f}\n",
                                 latency_timers[i], wall_s, wall_s / floor_s);
    }
    if (!latency_runs.empty()) {
        std::cout << fmt::format("latency{}_over_{}={:.4f}\n", latency_timers[0], latency_timers[1],
                                 latency_runs[0].usage.wall_s / latency_runs[1].usage.wall_s);
    }
    if (fast) {
        const Usage& usage = fast->usage;
        std::cout << fmt::format("fast_s={:.3f}\nfast_ratio={:.4f}\n", usage.wall_s,
                                 usage.wall_s / fast_floor_s);
        std::cout << fmt::format("fast_cpu_share={:.5f}\n", usage.cpu_s() / usage.wall_s);
    }
    if (fast_verified) {
        std::cout << fmt::format("fast_verify_s={:.3f}\nfast_verify_ratio={:.4f}\n",
                                 fast_verified->usage.wall_s,
                                 fast_verified->usage.wall_s / fast_floor_s);
    }
    return report_installed(installed, dir);
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "kelo2-bench-update: " << failure.what() << '\n';
        return 1;
    }
}
