// kelo2-bench-throughput: the program's XMODEM-1K sender (A) against `sx -k`
// from lrzsz (B), each sending the same file to `rx` from lrzsz, in turns.
//
// Each sender writes to and reads from a pseudo-terminal of its own; a relay
// carries the bytes between that terminal and rx, whose input and output are
// pipes. rx empties its terminal's input after each ACK, and both directions
// as it exits, right after its last ACK: on a pseudo-terminal it would throw
// away a block that came back faster than a serial line could carry it, or
// its own last ACK. On pipes it empties nothing, so the senders meet a
// receiver that keeps every byte and waits for nothing but its input. The
// relay holds what a sender writes for a millisecond before rx sees it, as a
// line would, so that a sender sleeps between blocks and wakes for each reply
// as it does on a line; replies pass at once. Both senders meet the same
// relay, the same rx and the same file.
//
// Prints one line per run and the medians as NAME=VALUE lines on standard
// output; progress on standard error.

#include "image_file.hpp"
#include "process.hpp"
#include "pty_pair.hpp"
#include "relay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr std::uint64_t default_size = 7'797'692;
constexpr std::chrono::seconds run_limit{600};

struct Settings {
    std::string sender_exe;  // kelo2-send-file
    int runs = 9;            // of each sender
    std::uint64_t size = default_size;
    long delay_us = 1000;  // how long the relay holds what a sender writes
};

struct Run {
    char sender;  // 'A' or 'B'
    Usage usage;
    bool delivered;
    std::size_t bytes_sent;
    double turnaround_us;  // the median
    double blocks_s;       // from the first block to the EOT
};

long number(std::string_view text, std::string_view option) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        throw BenchError(fmt::format("{} wants a whole number, got {}", option, text));
    return value;
}

Settings parse(int argc, char* argv[]) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            throw BenchError(fmt::format("{} needs a value", option));
        const std::string_view value = argv[++i];
        if (option == "--sender")
            settings.sender_exe = fs::absolute(value).string();
        else if (option == "--runs")
            settings.runs = static_cast<int>(number(value, option));
        else if (option == "--size")
            settings.size = static_cast<std::uint64_t>(number(value, option));
        else if (option == "--delay-us")
            settings.delay_us = number(value, option);
        else
            throw BenchError(fmt::format("unknown option {}", option));
    }
    if (settings.sender_exe.empty() || settings.runs < 1)
        throw BenchError(
            "usage: kelo2-bench-throughput --sender KELO2_SEND_FILE [--runs N] "
            "[--size BYTES] [--delay-us MICROSECONDS]");
    return settings;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Run run_once(char sender, const Settings& settings, const fs::path& image, const fs::path& dir) {
    const fs::path received = dir / "received.bin";
    fs::remove(received);
    PtyPair line;
    const Pipe rx_input(Pipe::Kept::writing);
    const Pipe rx_output(Pipe::Kept::reading);
    Relay relay(line.master(), rx_input.writing(), rx_output.reading(),
                std::chrono::microseconds(settings.delay_us), Relay::Nanos::zero());

    const Fd rx_log = open_for_writing(dir / "rx.log");
    // rx takes no path outside its working directory.
    Process rx({{"rx", "-q", "-b", "-c", received.filename().string()},
                dir,
                rx_input.reading(),
                rx_output.writing(),
                rx_log.get()});

    const Fd null = open_null();
    const Fd sender_log = open_for_writing(dir / fmt::format("{}.log", sender));
    const Command command = sender == 'A'
                                ? Command{{settings.sender_exe, line.slave_path(), image.string()},
                                          dir,
                                          null.get(),
                                          null.get(),
                                          sender_log.get()}
                                : Command{{"sx", "-k", "-b", "-q", image.string()},
                                          dir,
                                          line.slave(),
                                          line.slave(),
                                          sender_log.get()};
    Process sending(command);

    const auto deadline = Clock::now() + run_limit;
    std::optional<Usage> sender_usage;
    std::optional<Usage> rx_usage;
    while (!sender_usage || !rx_usage) {
        std::vector<int> watched;
        if (!sender_usage)
            watched.push_back(sending.exit_fd());
        if (!rx_usage)
            watched.push_back(rx.exit_fd());
        if (!relay.run(watched, deadline))
            throw BenchError(
                fmt::format("sender {} has not finished within {} s", sender, run_limit.count()));
        sender_usage = sending.poll();
        rx_usage = rx.poll();
    }
    const bool delivered =
        sender_usage->status == 0 && rx_usage->status == 0 && holds_image(received, image);
    std::vector<double> turnarounds;
    for (const auto t : relay.turnarounds())
        turnarounds.push_back(std::chrono::duration<double, std::micro>(t).count());
    const auto blocks = relay.blocks_time();
    return {sender,
            *sender_usage,
            delivered && blocks,
            relay.forwarded(),
            median(turnarounds),
            blocks ? std::chrono::duration<double>(*blocks).count() : 0.0};
}

int run(const Settings& settings) {
    ScratchDir dir("kelo2-throughput");
    const fs::path image = dir.path() / "image.bin";
    write_image(image, settings.size, 2024);

    std::vector<Run> runs;
    for (int i = 0; i < 2 * settings.runs; ++i) {
        const char sender = i % 2 == 0 ? 'A' : 'B';
        const Run result = run_once(sender, settings, image, dir.path());
        std::cerr << fmt::format(
            "  run {:2} {}: blocks {:.3f} s, whole {:.3f} s, cpu {:.3f} s, {} bytes sent, "
            "turnaround {:.1f} us{}\n",
            i + 1, sender, result.blocks_s, result.usage.wall_s, result.usage.cpu_s(),
            result.bytes_sent, result.turnaround_us, result.delivered ? "" : ", NOT DELIVERED");
        std::cout << fmt::format(
            "run={} sender={} blocks_s={:.4f} wall_s={:.4f} cpu_s={:.4f} bytes_sent={} "
            "turnaround_us={:.1f} delivered={}\n",
            i + 1, sender, result.blocks_s, result.usage.wall_s, result.usage.cpu_s(),
            result.bytes_sent, result.turnaround_us, result.delivered ? 1 : 0);
        if (!result.delivered) {
            dir.keep();
            throw BenchError(fmt::format("sender {} did not deliver the file; see {}", sender,
                                         dir.path().string()));
        }
        runs.push_back(result);
    }

    for (const char sender : {'A', 'B'}) {
        std::vector<double> blocks, wall, share, turnaround;
        for (const Run& r : runs) {
            if (r.sender == sender) {
                blocks.push_back(r.blocks_s);
                wall.push_back(r.usage.wall_s);
                share.push_back(r.usage.cpu_s() / r.usage.wall_s);
                turnaround.push_back(r.turnaround_us);
            }
        }
        std::cout << fmt::format(
            "{0}_blocks_s={1:.4f}\n{0}_blocks_min_s={2:.4f}\n{0}_blocks_max_s={3:.4f}\n", sender,
            median(blocks), *std::min_element(blocks.begin(), blocks.end()),
            *std::max_element(blocks.begin(), blocks.end()));
        std::cout << fmt::format(
            "{0}_wall_s={1:.4f}\n{0}_cpu_share={2:.4f}\n{0}_turnaround_us={3:.1f}\n", sender,
            median(wall), median(share), median(turnaround));
    }
    // Each A run with the B run after it: they met about the same load.
    std::vector<double> pair_ratios;
    for (std::size_t i = 0; i + 1 < runs.size(); i += 2)
        pair_ratios.push_back(runs[i].blocks_s / runs[i + 1].blocks_s);
    std::cout << fmt::format("pair_ratio_median={:.4f}\n", median(pair_ratios));
    std::cout << fmt::format("size={}\nruns={}\ndelay_us={}\n", settings.size, settings.runs,
                             settings.delay_us);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& failure) {
        std::cerr << "kelo2-bench-throughput: " << failure.what() << '\n';
        return 1;
    }
}
