#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

// The parsed command line. A count is the number of times its flag was
// given, 0 when it was not.
struct Args {
    unsigned firmware_version = 0;  // -V: report the firmware version text and end
    unsigned verbose = 0;           // -v: the verbosity of the update
    unsigned no_wait = 0;           // -w: no wait for the user after the update
    std::optional<std::string>
        port;  // -p: the instrument's serial device, instead of searching for it (the last -p)
    std::vector<std::string> ports;  // every -p given, in order: one instrument each
    unsigned verify = 0;             // --verify: check each image by its CRC-32 in RAM and in flash
    unsigned compare = 0;            // --compare: compare the flash with the release, write nothing
    unsigned progress = 0;           // --progress: a progress line per transfer, on a terminal
    unsigned fast = 0;  // --fast: waits end when the instrument is done, not by the clock
    // -l: list the serial ports, the instrument's marked, and end
    unsigned list_ports = 0;
    unsigned all = 0;    // --all: update every port that carries the instrument's signature
    unsigned watch = 0;  // --watch: keep updating each instrument as it is plugged in
    std::optional<std::string> baud;  // --baud: the line's rate during each transfer
    unsigned compress = 0;      // --compress: send the images compressed where unzip can take them
    unsigned only_changed = 0;  // --only-changed: write only the images the flash does not hold
    std::optional<std::string> record;  // --record: the file that a record of each instrument joins
    unsigned recover = 0;  // --recover: find the instrument wherever an interrupted update left it
    unsigned program_version = 0;  // --version: report the program's own version and end
    // --serial-number: the instruments by their USB bridges' serial numbers,
    // in order, each in its one spelling (the last one given in serial_number)
    std::optional<std::string> serial_number;
    std::vector<std::string> serial_numbers;
};

// The line rate of each transfer: --baud's, or the console's without it.
unsigned transfer_baud(const Args& args);

// Thrown by the parser when the program has to end at once with a status and
// a text to show: 0 with the help text, for standard output; 2 with the usage
// line and an error message, for standard error. It is no failure and no
// std::exception, so that only the entry point catches it.
class ExitRequest {
public:
    ExitRequest(int status, std::string text) : _status(status), _text(std::move(text)) {}
    int status() const noexcept { return _status; }
    const std::string& text() const noexcept { return _text; }

private:
    int _status;
    std::string _text;
};

// One option of a parser: a counted flag when `count` is set, an option that
// takes one value when `value` is set.
struct Option {
    char short_name = 0;    // 'v' for -v; 0 for a long option only
    std::string long_name;  // "verbose" for --verbose
    std::string help;
    unsigned Args::*count = nullptr;
    std::optional<std::string> Args::*value = nullptr;
    std::string metavar = {};  // the value's name in the usage and help texts
    // When the option came: 0 for the first ones, then 1, 2, ... for those
    // added later. A prefix that fits an option keeps meaning it when the
    // options that it also fits came later (--v stays --verbose beside
    // --verify, --rec stays --record beside --recover).
    unsigned added = 0;
    // Where every value of an option that may be repeated goes, in order;
    // the same value twice is a usage error.
    std::vector<std::string> Args::*values = nullptr;
    // The one spelling of a value, for values that name one thing in several
    // ways (a Windows port in any case); the value is kept so spelt.
    std::string (*spelling)(const std::string&) = nullptr;
    // What a value must be ("a whole number from 1 to 9") when the value
    // given is not that; empty for a value that may be used.
    std::string (*invalid)(const std::string&) = nullptr;
};

// A command-line parser with a generated help option (-h/--help) ahead of
// its own options. Short options may be bundled (-vvw, -vpDEVICE), long ones
// shortened to any prefix that fits one option only, and a value follows its
// option as the next argument or attached (-pDEVICE, --port=DEVICE).
class OptionParser {
public:
    // Two options, by their long names, that may not be given together.
    using Exclusion = std::pair<std::string, std::string>;

    OptionParser(std::string program, std::vector<Option> options,
                 std::vector<Exclusion> exclusions = {});

    // Parses args, the command line without the program's name, from left to
    // right. The help option throws ExitRequest(0) with the help text; a usage
    // error throws ExitRequest(2) with the usage line and one message naming
    // the offending argument, or the two options that exclude each other.
    Args parse(const std::vector<std::string>& args) const;

    // "usage: {program} [-h] ..." and a line end.
    std::string usage() const;
    // The usage line, then every option with its help text, help option first.
    std::string help() const;

private:
    // One argument of long options ("--verbose", "--port=DEVICE") or of
    // bundled short ones ("-vvpDEVICE"); a value in the next argument moves
    // index on.
    void _parse_long(Args& result, const std::vector<std::string>& args, std::size_t& index) const;
    void _parse_short(Args& result, const std::vector<std::string>& args, std::size_t& index) const;
    const Option& _find_long(const std::string& name, const std::string& arg) const;
    const Option* _find_short(char name) const;
    std::string _take_value(const Option& option, const std::string& shown,
                            const std::vector<std::string>& args, std::size_t& index) const;
    void _store(Args& args, const Option& option, const std::string& shown,
                std::string value) const;
    void _check_exclusions(const Args& args) const;
    [[noreturn]] void _show_help() const;
    [[noreturn]] void _usage_error(const std::string& message) const;

    std::string _program;
    std::vector<Option> _options;  // the help option first
    std::vector<Exclusion> _exclusions;
};

// The parser of update-firmware's command line.
OptionParser make_option_parser();

}  // namespace kelo2
