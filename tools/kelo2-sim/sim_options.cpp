#include "sim_options.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace kelo2sim {
namespace {

// The whole text must be a number: "12x" is refused because from_chars stops before the end, and a
// value too large for the type is reported as an error instead of wrapping round. Leading blanks
// and "+" are not accepted, nor is "-" for the unsigned types used here.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Takes fractions and exponents, so "0.25" and "1e2" both work. from_chars also reads "inf" and
// "nan", and a NaN would pass both range comparisons, hence the isfinite test.
std::optional<double> parse_seconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0 || value > 3600)
        return std::nullopt;
    return value;
}

// Rounds to the nearest millisecond, so that a product just under a whole number is not cut to one
// less: 1.5 gives 1500, 0.0004 gives 0. The limit in parse_seconds keeps the result far from
// overflow.
Millis to_millis(double seconds) {
    return Millis(static_cast<long long>(std::llround(seconds * 1000)));
}

// A boot stage's window of whole seconds, 1 to 60.
Millis window_seconds(std::string_view option, std::string_view text) {
    const auto seconds = parse_seconds(text);
    if (!seconds || *seconds < 1 || *seconds > 60 || *seconds != std::floor(*seconds))
        throw UsageError(fmt::format("{} wants whole seconds (1 to 60), got {}", option, text));
    return to_millis(*seconds);
}

// A boot stage's time: seconds, fractions allowed, from 0 to 10.
Millis stage_seconds(std::string_view option, std::string_view text) {
    const auto seconds = parse_seconds(text);
    if (!seconds || *seconds > 10)
        throw UsageError(fmt::format("{} wants seconds (0 to 10), got {}", option, text));
    return to_millis(*seconds);
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Parses "A" or "A:B" into A and, when given, B.
std::pair<std::string_view, std::optional<std::string_view>> split_colon(std::string_view text) {
    // The first colon splits, so B may hold further colons. "3:" gives an empty B, not a missing
    // one, and so a caller can refuse it instead of using its default. Both parts are views into
    // text and must not outlive it.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return {text, std::nullopt};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

constexpr std::uint64_t max_flash_rate = 1'000'000'000;
constexpr std::uint64_t max_processor_rate = 10'000'000'000;
// The error message formats these limits, but the usage text spells them out by hand.
constexpr std::uint64_t min_uart_clock = 1'000'000, max_uart_clock = 1'000'000'000;

class Parser {
public:
    explicit Parser(SimOptions& options) : _options(options) {}

    void parse(const std::vector<std::string>& args) {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::string_view arg = args[i];
            std::optional<std::string> value;
            // Only names with two dashes can carry a value after "=", so "-v=1" stays whole and
            // ends as an unknown option. The first "=" splits: --setenv=a=b=c has the value
            // "a=b=c". The value is copied before arg is cut down to the name.
            if (arg.starts_with("--") && arg.find('=') != std::string_view::npos) {
                value = std::string(arg.substr(arg.find('=') + 1));
                arg = arg.substr(0, arg.find('='));
            }
            const std::string name(arg);
            if (const auto flag = _flags().find(name); flag != _flags().end()) {
                // An empty value counts as given, so "--check=" is refused too. In the same way
                // "--flash=" hands over an empty string and does not take the next argument.
                if (value)
                    throw UsageError(fmt::format("option {} takes no value", name));
                flag->second(_options);
            } else if (const auto option = _valued().find(name); option != _valued().end()) {
                if (!value) {
                    if (i + 1 >= args.size())
                        throw UsageError(fmt::format("option {} needs a value", name));
                    // Takes the next argument whatever it looks like and steps over it: in
                    // "--flash --check" the file name is "--check" and no check is asked for.
                    value = args[++i];
                }
                option->second(_options, *value);
            } else {
                throw UsageError(fmt::format("unknown option {}", arg));
            }
        }
    }

private:
    using Flag = std::function<void(SimOptions&)>;
    using Valued = std::function<void(SimOptions&, const std::string&)>;

    static const std::map<std::string, Flag>& _flags() {
        static const std::map<std::string, Flag> flags = {
            {"-h", [](SimOptions& o) { o.help = true; }},
            {"--help", [](SimOptions& o) { o.help = true; }},
            {"-v", [](SimOptions& o) { o.verbose = true; }},
            {"--verbose", [](SimOptions& o) { o.verbose = true; }},
            {"--exit-with-parent", [](SimOptions& o) { o.exit_with_parent = true; }},
            {"--starts-off", [](SimOptions& o) { o.starts_off = true; }},
            {"--check", [](SimOptions& o) { o.check = true; }},
            {"--silent", [](SimOptions& o) { o.faults.silent = true; }},
            {"--chatter", [](SimOptions& o) { o.faults.chatter = true; }},
            {"--no-firmware-updates", [](SimOptions& o) { o.faults.no_firmware_updates = true; }},
            {"--nak-mode", [](SimOptions& o) { o.faults.boot_loader.xmodem.nak_mode = true; }},
            {"--can", [](SimOptions& o) { o.faults.boot_loader.xmodem.cancel = true; }},
            {"--stuck-flash-bits",
             [](SimOptions& o) { o.faults.boot_loader.stuck_flash_bits = true; }},
            {"--no-unzip", [](SimOptions& o) { o.faults.boot_loader.no_unzip = true; }},
            {"--no-help", [](SimOptions& o) { o.faults.boot_loader.no_help = true; }},
            {"--no-bdinfo", [](SimOptions& o) { o.faults.boot_loader.no_bdinfo = true; }},
        };
        return flags;
    }

    static const std::map<std::string, Valued>& _valued() {
        static const std::map<std::string, Valued> valued = {
            {"--flash", [](SimOptions& o, const std::string& v) { o.flash_file = v; }},
            {"--env", [](SimOptions& o, const std::string& v) { o.environment_file = v; }},
            {"--erase-size",
             [](SimOptions& o, const std::string& v) {
                 if (v != "4" && v != "64")
                     throw UsageError(fmt::format("--erase-size wants 4 or 64 (KiB), got {}", v));
                 o.flash_part = v == "4" ? w25q128 : n25q128a;
             }},
            {"--tavrin-ver", [](SimOptions& o, const std::string& v) { set(o, "tavrin_ver", v); }},
            {"--firmware-updates",
             [](SimOptions& o, const std::string& v) { set(o, "firmware_updates", v); }},
            {"--bootcmd", [](SimOptions& o, const std::string& v) { set(o, "bootcmd", v); }},
            {"--setenv",
             [](SimOptions& o, const std::string& v) {
                 const auto equals = v.find('=');
                 if (equals == std::string::npos || equals == 0)
                     throw UsageError(fmt::format("--setenv wants NAME=VALUE, got {}", v));
                 set(o, v.substr(0, equals), v.substr(equals + 1));
             }},
            {"--autoboot",
             [](SimOptions& o, const std::string& v) {
                 if (v != "stop" && v != "countdown")
                     throw UsageError(fmt::format("--autoboot wants stop or countdown, got {}", v));
                 o.faults.autoboot = v == "stop" ? Autoboot::stop_string : Autoboot::any_key;
             }},
            {"--first-stage-window",
             [](SimOptions& o, const std::string& v) {
                 o.faults.first_stage_window = window_seconds("--first-stage-window", v);
             }},
            {"--autoboot-delay",
             [](SimOptions& o, const std::string& v) {
                 o.faults.autoboot_delay = window_seconds("--autoboot-delay", v);
             }},
            {"--uboot-load-time",
             [](SimOptions& o, const std::string& v) {
                 o.faults.uboot_load_time = stage_seconds("--uboot-load-time", v);
             }},
            {"--banner-pause",
             [](SimOptions& o, const std::string& v) {
                 o.faults.banner_pause = stage_seconds("--banner-pause", v);
             }},
            {"--torn",
             [](SimOptions& o, const std::string& v) {
                 if (v != "silent" && v != "prompt")
                     throw UsageError(fmt::format("--torn wants silent or prompt, got {}", v));
                 o.faults.torn_images = v == "silent" ? TornImages::silent : TornImages::prompt;
             }},
            {"--erase-status",
             [](SimOptions& o, const std::string& v) {
                 o.faults.boot_loader.erase_status = status_word("--erase-status", v);
             }},
            {"--write-status",
             [](SimOptions& o, const std::string& v) {
                 o.faults.boot_loader.write_status = status_word("--write-status", v);
             }},
            {"--slow-saveenv",
             [](SimOptions& o, const std::string& v) {
                 const auto seconds = parse_seconds(v);
                 if (!seconds)
                     throw UsageError(
                         fmt::format("--slow-saveenv wants seconds (0 to 3600), got {}", v));
                 o.faults.boot_loader.saveenv_delay = to_millis(*seconds);
             }},
            {"--nak-block",
             [](SimOptions& o, const std::string& v) {
                 const auto [block, count] = split_colon(v);
                 const auto n = parse_number<unsigned>(block);
                 const auto times = count ? parse_number<unsigned>(*count) : 1u;
                 if (!n || *n == 0 || !times || *times == 0)
                     throw UsageError(
                         fmt::format("--nak-block wants BLOCK[:TIMES], both from 1, got {}", v));
                 o.faults.boot_loader.xmodem.refuse_block = *n;
                 o.faults.boot_loader.xmodem.refuse_count = *times;
             }},
            {"--late-ack",
             [](SimOptions& o, const std::string& v) {
                 const auto [block, delay] = split_colon(v);
                 const auto n = parse_number<unsigned>(block);
                 const auto seconds = delay ? parse_seconds(*delay) : 1.5;
                 if (!n || *n == 0 || !seconds)
                     throw UsageError(fmt::format("--late-ack wants BLOCK[:SECONDS], got {}", v));
                 o.faults.boot_loader.xmodem.late_ack_block = *n;
                 o.faults.boot_loader.xmodem.late_ack_delay = to_millis(*seconds);
             }},
            {"--corrupt-ram-after-loadx",
             [](SimOptions& o, const std::string& v) {
                 const auto n = parse_number<unsigned>(v);
                 if (!n || *n == 0)
                     throw UsageError(fmt::format(
                         "--corrupt-ram-after-loadx wants a transfer count from 1, got {}", v));
                 o.faults.boot_loader.corrupt_ram_after_loadx = *n;
             }},
            {"--unzip-error",
             [](SimOptions& o, const std::string& v) {
                 o.faults.boot_loader.unzip_error_at = unzip_count("--unzip-error", v);
             }},
            {"--unzip-short",
             [](SimOptions& o, const std::string& v) {
                 o.faults.boot_loader.unzip_short_at = unzip_count("--unzip-short", v);
             }},
            {"--corrupt-ram-after-unzip",
             [](SimOptions& o, const std::string& v) {
                 o.faults.boot_loader.corrupt_ram_after_unzip =
                     unzip_count("--corrupt-ram-after-unzip", v);
             }},
            {"--bdinfo-form",
             [](SimOptions& o, const std::string& v) {
                 if (v != "2020" && v != "2023")
                     throw UsageError(fmt::format("--bdinfo-form wants 2020 or 2023, got {}", v));
                 o.board.bdinfo_form =
                     v == "2020" ? BdinfoForm::arm_2020 : BdinfoForm::sandbox_2023;
             }},
            {"--ram-layout",
             [](SimOptions& o, const std::string& v) {
                 if (v != "instrument" && v != "sandbox")
                     throw UsageError(
                         fmt::format("--ram-layout wants instrument or sandbox, got {}", v));
                 o.board.ram = v == "instrument" ? instrument_ram_layout() : sandbox_ram_layout();
             }},
            {"--unzip-rate",
             [](SimOptions& o, const std::string& v) {
                 o.board.unzip_bytes_per_second = processor_rate("--unzip-rate", v);
             }},
            {"--crc32-rate",
             [](SimOptions& o, const std::string& v) {
                 o.board.crc32_bytes_per_second = processor_rate("--crc32-rate", v);
             }},
            {"--flash-rate",
             [](SimOptions& o, const std::string& v) {
                 const auto rate = parse_number<std::uint64_t>(v);
                 if (!rate || *rate > max_flash_rate)
                     throw UsageError(fmt::format(
                         "--flash-rate wants bytes a second from 0 (instant) to {}, got {}",
                         max_flash_rate, v));
                 o.flash_speed.bytes_per_second = *rate;
             }},
            {"--flash-read-rate",
             [](SimOptions& o, const std::string& v) {
                 const auto rate = parse_number<std::uint64_t>(v);
                 if (!rate || *rate > max_flash_rate)
                     throw UsageError(fmt::format(
                         "--flash-read-rate wants bytes a second from 0 (instant) to {}, got {}",
                         max_flash_rate, v));
                 o.flash_speed.read_bytes_per_second = *rate;
             }},
            {"--wire-baud",
             [](SimOptions& o, const std::string& v) {
                 const auto baud = parse_number<unsigned>(v);
                 if (!baud || *baud < 50 || *baud > 100'000'000)
                     throw UsageError(
                         fmt::format("--wire-baud wants a rate from 50 to 100000000, got {}", v));
                 o.wire_baud = *baud;
             }},
            {"--uart-clock",
             [](SimOptions& o, const std::string& v) {
                 const auto hz = parse_number<std::uint64_t>(v);
                 if (!hz || *hz < min_uart_clock || *hz > max_uart_clock)
                     throw UsageError(fmt::format("--uart-clock wants hertz from {} to {}, got {}",
                                                  min_uart_clock, max_uart_clock, v));
                 o.uart_clock = *hz;
             }},
            {"--latency-timer",
             [](SimOptions& o, const std::string& v) {
                 const auto ms = parse_number<unsigned>(v);
                 if (!ms || *ms > 255)
                     throw UsageError(fmt::format(
                         "--latency-timer wants milliseconds from 0 (off) to 255, got {}", v));
                 if (*ms == 0)
                     o.latency_timer.reset();
                 else
                     o.latency_timer = Millis(*ms);
             }},
            {"--image",
             [](SimOptions& o, const std::string& v) {
                 const auto [offset_text, file] = split_colon(v);
                 std::string_view digits = offset_text;
                 if (digits.starts_with("0x") || digits.starts_with("0X"))
                     digits.remove_prefix(2);
                 const auto offset = parse_number<std::uint64_t>(digits, 16);
                 if (!offset || !file || file->empty())
                     throw UsageError(fmt::format("--image wants HEXOFFSET:FILE, got {}", v));
                 o.images.push_back({*offset, std::string(*file)});
             }},
            {"--expect",
             [](SimOptions& o, const std::string& v) {
                 const auto equals = v.find('=');
                 if (equals == std::string::npos || equals == 0)
                     throw UsageError(fmt::format("--expect wants NAME=VALUE, got {}", v));
                 o.expected.push_back({v.substr(0, equals), v.substr(equals + 1)});
             }},
        };
        return valued;
    }

    static void set(SimOptions& options, const std::string& name, const std::string& value) {
        // The environment file holds one NAME=value per line, so a line break in either part, or
        // "=" in the name, would make a line that reads back differently. Blanks are refused only
        // in names: "run boot_default" is a good value, but --setenv "a b=c" is not accepted. An
        // empty name is caught earlier, by --setenv itself.
        if (has_line_break(value) || name.find_first_of("= \t\r\n") != std::string::npos)
            throw UsageError(fmt::format("cannot set the variable {} to that value", name));
        options.initial_environment.set(name, value);
    }

    // Which unzip of a boot a fault hits: from 1.
    static unsigned unzip_count(std::string_view option, const std::string& value) {
        const auto n = parse_number<unsigned>(value);
        if (!n || *n == 0)
            throw UsageError(fmt::format("{} wants an unzip count from 1, got {}", option, value));
        return *n;
    }

    static std::uint64_t processor_rate(std::string_view option, const std::string& value) {
        const auto rate = parse_number<std::uint64_t>(value);
        if (!rate || *rate > max_processor_rate)
            throw UsageError(fmt::format("{} wants bytes a second from 0 (instant) to {}, got {}",
                                         option, max_processor_rate, value));
        return *rate;
    }

    static std::string status_word(std::string_view option, const std::string& value) {
        // The option's name is passed in only for the message, which lets both status options
        // share this test. Quotes round the value make an empty one visible.
        if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos)
            throw UsageError(fmt::format("{} wants one word, got \"{}\"", option, value));
        return value;
    }

    SimOptions& _options;
};

}  // namespace

Environment default_environment() {
    // firmware_updates, tavrin_ver and bootcmd have options of their own, while baudrate and
    // bootdelay can be changed only through --setenv. The values are text even where they look
    // like numbers.
    return Environment({
        {"baudrate", "921600"},
        {"bootcmd", "run boot_default"},
        {"bootdelay", "5"},
        {"firmware_updates", "0"},
        {"tavrin_ver", "1.4.2"},
    });
}

SimOptions parse_sim_options(const std::vector<std::string>& args) {
    SimOptions options;
    // This has to come before parsing: done afterwards, it would replace whatever --setenv and its
    // relatives had stored.
    options.initial_environment = default_environment();
    Parser(options).parse(args);
    if (options.check) {
        // With nothing to compare, a check would have no basis for its verdict, so this is a usage
        // error.
        if (options.images.empty() && options.expected.empty())
            throw UsageError("--check needs at least one --image or --expect");
        // Each kind of check needs only its own file: --check --env FILE --expect a=b is complete
        // without --flash.
        if (!options.images.empty() && options.flash_file.empty())
            throw UsageError("--image needs --flash FILE");
        if (!options.expected.empty() && options.environment_file.empty())
            throw UsageError("--expect needs --env FILE");
    } else if (!options.images.empty() || !options.expected.empty()) {
        // Outside --check these two are refused, not ignored, so that forgetting --check does not
        // start the simulator in place of a comparison.
        throw UsageError("--image and --expect belong to --check");
    }
    return options;
}

std::string sim_usage() {
    // The text starts right after the opening parenthesis, so that no blank line comes first, and
    // its line breaks and indents are printed as they stand. Quotes need no escaping, but a
    // closing parenthesis directly followed by a double quote would end the string.
    return R"(Usage: kelo2-sim [OPTION]...
       kelo2-sim --check --flash FILE --env FILE [--image HEXOFFSET:FILE]... [--expect NAME=VALUE]...

Serves a simulated KELO-II instrument on a pseudo-terminal: prints the
device path on the first line of standard output, then runs until it gets
SIGTERM, SIGINT or SIGHUP, and then says on standard error how many bytes
crossed the line each way. Connect with: update-firmware --port DEVICE
SIGUSR1 switches the instrument's power off, SIGUSR2 on again.

Storage:
  --flash FILE             keep the 16 MiB SPI flash in FILE (created erased if missing)
  --env FILE               keep the saved environment in FILE, as NAME=value lines
                           (without these options both live in memory only)
  --erase-size KIB         the flash's erase sector: 64 (default; the instrument's
                           n25q128a) or 4 (the w25q128 of U-Boot's sandbox)
Initial environment (used only while the --env file does not exist yet):
  --tavrin-ver TEXT        tavrin_ver (default 1.4.2)
  --firmware-updates N     firmware_updates (default 0)
  --bootcmd TEXT           bootcmd (default "run boot_default")
  --setenv NAME=VALUE      any variable; may be repeated
Faults:
  --silent                 never answer anything
  --chatter                print status lines four times a second, forever
  --no-firmware-updates    the environment lacks firmware_updates
  --nak-mode               loadx asks with NAK for 8-bit sums instead of "C" for CRC-16
  --nak-block N[:TIMES]    loadx answers the N-th block with NAK TIMES times (default 1)
  --can                    loadx cancels with two CANs instead of asking a second time
  --late-ack N[:SECONDS]   loadx ACKs the N-th block SECONDS late (default 1.5)
  --erase-status WORD      sf erase reports WORD (such as ERROR) and erases nothing
  --write-status WORD      sf write reports WORD (such as ERROR) and writes nothing
  --slow-saveenv SECONDS   saveenv takes SECONDS to write the environment
  --corrupt-ram-after-loadx N
                           after the N-th completed loadx of a boot, inverts the
                           bits of the byte in the middle of the loaded data in RAM
  --stuck-flash-bits       sf write reports OK, but each byte at a flash offset
                           divisible by 4096 keeps the lowest bit it should clear
  --no-unzip               the boot loader lacks unzip: it and "help unzip" answer
                           as an unknown command
  --no-help                the boot loader lacks help: it answers as an unknown
                           command
  --no-bdinfo              the boot loader lacks bdinfo
  --unzip-error N          the N-th unzip of a boot that inflates whole prints
                           "Error: inflate() returned -3" and writes nothing
  --unzip-short N          the N-th such unzip writes and reports one byte less
  --corrupt-ram-after-unzip N
                           after the N-th such unzip, one bit of its output is
                           inverted in RAM; it answers as if all was well
Boot and power:
  --autoboot stop|countdown
                           U-Boot's autoboot waits silently for "stop" (stop, the
                           default), or counts down and stops on any key
  --autoboot-delay SECONDS how long the autoboot waits (default 5)
  --first-stage-window SECONDS
                           how long the first-stage loader takes "stop" after its
                           banner (default 5)
  --uboot-load-time SECONDS
                           how long the first-stage loader, once stopped, loads
                           U-Boot silently before U-Boot prints (default 0)
  --banner-pause SECONDS   how long U-Boot's banner pauses after its first lines, as
                           while it probes DRAM (default 0); what is typed before its
                           autoboot prompt is then lost
  --torn silent|prompt     when an erase or write was cut by a power failure and
                           not done again, the boot halts silently until the power
                           is cycled (silent, the default), or fails to U-Boot's
                           prompt
  --starts-off             the power is off until the first SIGUSR2
Timing:
  --flash-rate BYTES_PER_S the SPI flash erases, writes and reads this many bytes a
                           second (default 1000000; 0: at once). While sf erase, sf
                           write, sf read or saveenv works, the console reads nothing;
                           what arrives waits in the 64-byte receive FIFO, the rest
                           is lost; sf erase takes one waiting byte before each erase
                           sector and stops on Ctrl-C
  --flash-read-rate BYTES_PER_S
                           sf read alone reads this many bytes a second (default:
                           the --flash-rate; a real SPI NOR flash reads many times
                           faster than it writes)
Board:
  --ram-layout instrument|sandbox
                           its RAM: one bank of 1 GiB at 0 with U-Boot 2020.01 at its
                           top, as on the instrument (the default), or the 512 MiB
                           and reserved regions of U-Boot 2023.01's sandbox
  --bdinfo-form 2020|2023  bdinfo prints as U-Boot 2020.01 on a 32-bit ARM board
                           (2020, the default) or as 2023.01's 64-bit sandbox, with
                           lmb's memory and reserved regions (2023)
  --unzip-rate BYTES_PER_S unzip puts out this many bytes a second (default
                           20000000; 0: at once); meanwhile the console reads nothing
  --crc32-rate BYTES_PER_S crc32 sums this many bytes a second (default 100000000;
                           0: at once); meanwhile the console reads nothing
Other:
  --wire-baud N            pace the line like a serial port at N baud (e.g. 921600);
                           while loadx has switched the console's rate, at the
                           UART's rate instead
  --uart-clock HZ          the reference clock of the instrument's UART (default
                           100000000; 1000000 to 1000000000): the UART runs at the
                           rate closest to the one asked for among HZ / (CD * (BDIV
                           + 1)), CD 1 to 65535, BDIV 4 to 255; bytes arrive garbled
                           while its rate and the host's differ by more than 3 %
  --latency-timer MS       the USB-serial bridge holds what the instrument sends until
                           MS milliseconds have passed since the first byte entered its
                           empty buffer, or until 62 bytes wait, then passes them all
                           on at once (1 to 255; 0, the default: off)
  --exit-with-parent       end when the process that started the simulator ends
  -v, --verbose            log states and commands on standard error
  -h, --help               show this help
Verdict:
  --check                  compare the --flash and --env files with images and
                           values, print one line per check and a verdict; exit 0
                           only when everything is in place, 1 otherwise
  --image HEXOFFSET:FILE   FILE should stand in the flash at HEXOFFSET
  --expect NAME=VALUE      the saved environment should hold NAME=VALUE
)";
}

}  // namespace kelo2sim
