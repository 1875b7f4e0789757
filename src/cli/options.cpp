#include "cli/options.hpp"

#include "base/text_case.hpp"
#include "dialogue/console_channel.hpp"
#include "serial/serial_device.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kelo2 {

namespace {

constexpr std::size_t help_width = 79;

// The rates of --baud: the console's up to the bridge's highest.
constexpr unsigned lowest_baud = console_baud_rate;
constexpr unsigned highest_baud = 12'000'000;

// A rate of --baud, when text is one: decimal digits only.
std::optional<unsigned> baud_value(const std::string& text) {
    // Nine digits at most keep stoul and the cast in range, as 999999999 fits in 32 bits. Signs,
    // spaces and an empty text are refused here, while leading zeros pass: 000921600 is 921600.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto rate = static_cast<unsigned>(std::stoul(text));
    if (rate < lowest_baud || rate > highest_baud) {
        return std::nullopt;
    }
    return rate;
}

// An empty result means the value is good, which is how _store reads it; otherwise the text
// completes the message "option ... wants ...".
std::string invalid_baud(const std::string& text) {
    return baud_value(text)
               ? ""
               : fmt::format("a whole number from {} to {}", lowest_baud, highest_baud);
}

// Help is the entry that fills no member. The parsers must test for it before they use count,
// which is null here.
bool is_help(const Option& option) { return option.count == nullptr && option.value == nullptr; }

// "-p DEVICE" style names of an option as the help text lists them; a long
// option alone is indented to line up with the long names of the others.
std::string invocation(const Option& option) {
    std::string text = option.short_name != 0
                           ? fmt::format("-{}, --{}", option.short_name, option.long_name)
                           : fmt::format("    --{}", option.long_name);
    if (option.value != nullptr)
        text += " " + option.metavar;
    return text;
}

// Whether the parse found the option.
bool given(const Args& args, const Option& option) {
    if (option.count != nullptr)
        return args.*option.count != 0;
    return option.value != nullptr && (args.*option.value).has_value();
}

// Appends text to out, broken between words so that no line passes
// help_width, every line after the first indented by indent.
void append_wrapped(std::string& out, const std::string& text, std::size_t indent) {
    // The caller has already padded the first line to indent, so counting starts there.
    std::size_t column = indent;
    std::size_t start = 0;
    bool first_word = true;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Two spaces in a row give an empty word; skipping it leaves one space in the output.
        if (word.empty())
            continue;
        // The 1 is the space before the word. At column 74 a word of 4 letters ends at 79 and
        // stays, one of 5 would reach 80 and moves to the next line. The first word of a line is
        // never moved, so a word wider than the line is written whole.
        if (!first_word && column + 1 + word.size() > help_width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            first_word = true;
        }
        if (!first_word) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first_word = false;
    }
}

}  // namespace

OptionParser::OptionParser(std::string program, std::vector<Option> options,
                           std::vector<Exclusion> exclusions)
    : _program(std::move(program)), _exclusions(std::move(exclusions)) {
    // Put ahead of the caller's options, so that help leads both texts and works without being
    // listed in the table.
    _options.push_back(
        {.short_name = 'h', .long_name = "help", .help = "Show this help message and exit"});
    _options.insert(_options.end(), options.begin(), options.end());
}

std::string OptionParser::usage() const {
    std::string line = "usage: " + _program;
    for (const Option& option : _options) {
        line += option.short_name != 0 ? fmt::format(" [-{}", option.short_name)
                                       : fmt::format(" [--{}", option.long_name);
        if (option.value != nullptr)
            line += " " + option.metavar;
        line += "]";
    }
    return line + "\n";
}

std::string OptionParser::help() const {
    std::size_t widest = 0;
    for (const Option& option : _options) widest = std::max(widest, invocation(option).size());
    // Two spaces stand before the names and two after the widest. The widest names in
    // make_option_parser take 22 characters, so the help texts start at column 26.
    const std::size_t indent = 2 + widest + 2;

    std::string text = usage() + "\noptions:\n";
    for (const Option& option : _options) {
        const std::string names = invocation(option);
        // names is never longer than widest, so the unsigned subtraction leaves at least 2.
        text += "  " + names + std::string(indent - 2 - names.size(), ' ');
        append_wrapped(text, option.help, indent);
        text += "\n";
    }
    return text;
}

Args OptionParser::parse(const std::vector<std::string>& args) const {
    Args result;
    bool options_ended = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        // The program takes no positional arguments: a plain word, a lone "-" and an empty
        // argument are all refused. After "--" everything is, so "--" is accepted only as the last
        // argument.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            _usage_error(fmt::format("unexpected argument '{}'", arg));
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg.starts_with("--")) {
            // index goes by reference: when the option takes the next argument as its value, the
            // loop continues after that value.
            _parse_long(result, args, index);
        } else {
            _parse_short(result, args, index);
        }
    }
    // Done after the loop, so that the order in which two options were given does not matter.
    _check_exclusions(result);
    return result;
}

void OptionParser::_parse_long(Args& result, const std::vector<std::string>& args,
                               std::size_t& index) const {
    const std::string& arg = args[index];
    const std::size_t equals = arg.find('=');
    // Only the first "=" splits: --record=a=b gives the name --record and the value a=b. Without
    // one, equals is npos and substr keeps the whole argument.
    const std::string shown = arg.substr(0, equals);
    const Option& option = _find_long(shown.substr(2), arg);
    if (option.value != nullptr) {
        if (equals == std::string::npos) {
            // With no "=" the value is the next argument. An "=" with nothing after it is refused
            // below instead of taking that argument.
            _store(result, option, shown, _take_value(option, shown, args, index));
        } else if (equals + 1 == arg.size()) {
            _usage_error(
                fmt::format("option '{}' needs a non-empty {} value", shown, option.metavar));
        } else {
            _store(result, option, shown, arg.substr(equals + 1));
        }
        return;
    }
    // Tested before help, so --help=x is a usage error and does not show the help text.
    if (equals != std::string::npos) {
        _usage_error(fmt::format("option '{}' takes no value: '{}'", shown, arg));
    }
    if (is_help(option))
        _show_help();
    // Help does not get here, since _show_help throws.
    ++(result.*option.count);
}

void OptionParser::_parse_short(Args& result, const std::vector<std::string>& args,
                                std::size_t& index) const {
    const std::string& arg = args[index];
    // Flags may share one dash: -vvw counts verbose twice and no_wait once. The first option that
    // takes a value ends the group, so -vpX is -v and then -p with the value X.
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const Option* option = _find_short(arg[at]);
        if (option == nullptr) {
            // An "=" after a flag is reported against that flag: in -v=1 it stands at 2 and the
            // message names -v. In "-=" no option comes before it, so it is an unrecognized option
            // itself.
            if (arg[at] == '=' && at > 1) {
                _usage_error(fmt::format("option '-{}' takes no value: '{}'", arg[at - 1], arg));
            }
            if (arg.size() == 2)
                _usage_error(fmt::format("unrecognized option '{}'", arg));
            _usage_error(fmt::format("unrecognized option '-{}' in '{}'", arg[at], arg));
        }
        if (is_help(*option))
            _show_help();
        if (option->value != nullptr) {
            // The rest of the argument is the value, "=" allowed in between.
            const std::string shown = fmt::format("-{}", option->short_name);
            std::size_t from = at + 1;
            if (from < arg.size() && arg[from] == '=')
                ++from;
            // For -p, from is 2, both just after the letter and the end, so the next argument is
            // taken. For -p= it is 3, the end but past an "=", and the empty value is refused. For
            // -p=X the value starts at 3.
            if (from == at + 1 && from == arg.size()) {
                _store(result, *option, shown, _take_value(*option, shown, args, index));
            } else if (from == arg.size()) {
                _usage_error(
                    fmt::format("option '{}' needs a non-empty {} value", shown, option->metavar));
            } else {
                _store(result, *option, shown, arg.substr(from));
            }
            // The value has used up the rest of the argument, so no more letters are read from it.
            return;
        }
        ++(result.*option->count);
    }
}

// Keeps an option's value; an option that may be repeated also gathers every
// value, each once, in its one spelling.
void OptionParser::_store(Args& args, const Option& option, const std::string& shown,
                          std::string value) const {
    if (option.invalid != nullptr) {
        // The value is checked as typed, before it is respelled, so that the message shows the
        // user's own text.
        if (const std::string wanted = option.invalid(value); !wanted.empty()) {
            _usage_error(fmt::format("option '{}' wants {}, not '{}'", shown, wanted, value));
        }
    }
    // Must come before the search for duplicates, which compares texts exactly and would let two
    // spellings of one value through.
    if (option.spelling != nullptr) {
        value = option.spelling(value);
    }
    if (option.values != nullptr) {
        std::vector<std::string>& values = args.*option.values;
        if (std::find(values.begin(), values.end(), value) != values.end()) {
            _usage_error(
                fmt::format("option '{}' given {} '{}' twice", shown, option.metavar, value));
        }
        // A copy is gathered, because value is moved from below.
        values.push_back(value);
    }
    // An option without a list keeps its last value: --baud 921600 --baud 3000000 leaves 3000000.
    args.*option.value = std::move(value);
}

void OptionParser::_check_exclusions(const Args& args) const {
    const auto find = [this](const std::string& name) {
        return std::find_if(_options.begin(), _options.end(),
                            [&name](const Option& option) { return option.long_name == name; });
    };
    for (const auto& [first, second] : _exclusions) {
        const auto a = find(first);
        const auto b = find(second);
        // Pairs are matched by long name, and a pair that names an option absent from the table is
        // passed over.
        if (a != _options.end() && b != _options.end() && given(args, *a) && given(args, *b)) {
            _usage_error(
                fmt::format("options '--{}' and '--{}' cannot be used together", first, second));
        }
    }
}

const Option& OptionParser::_find_long(const std::string& name, const std::string& arg) const {
    std::vector<const Option*> candidates;
    for (const Option& option : _options) {
        if (option.long_name == name)
            return option;
        if (!name.empty() && option.long_name.starts_with(name))
            candidates.push_back(&option);
    }
    if (candidates.empty())
        _usage_error(fmt::format("unrecognized option '{}'", arg));
    // A prefix that fits one option alone among the earliest it fits means that one.
    const auto earliest =
        (*std::min_element(candidates.begin(), candidates.end(),
                           [](const Option* a, const Option* b) { return a->added < b->added; }))
            ->added;
    const auto of_earliest = [earliest](const Option* option) { return option->added == earliest; };
    if (std::count_if(candidates.begin(), candidates.end(), of_earliest) == 1)
        return **std::find_if(candidates.begin(), candidates.end(), of_earliest);

    std::string matches;
    for (const Option* option : candidates) {
        matches += (matches.empty() ? "--" : ", --") + option->long_name;
    }
    _usage_error(fmt::format("ambiguous option '--{}' could match {}", name, matches));
}

const Option* OptionParser::_find_short(char name) const {
    for (const Option& option : _options) {
        // Options with only a long name have 0 here and must not match a zero character in an
        // argument.
        if (option.short_name != 0 && option.short_name == name)
            return &option;
    }
    return nullptr;
}

// The value of an option given without one attached: the next argument,
// unless there is none or it is an option itself.
std::string OptionParser::_take_value(const Option& option, const std::string& shown,
                                      const std::vector<std::string>& args,
                                      std::size_t& index) const {
    // In "-p -v" the value counts as missing, so -v is not taken for a device. A value that begins
    // with "-" can still be given attached, as in --record=-x.
    if (index + 1 >= args.size() || args[index + 1].empty() || args[index + 1].starts_with("-")) {
        _usage_error(fmt::format("option '{}' needs a {} value", shown, option.metavar));
    }
    // Moves index onto the value itself; the loop in parse then steps past it.
    return args[++index];
}

void OptionParser::_show_help() const { throw ExitRequest(0, help()); }

// Status 2 makes show_exit_request write to err, and sets a usage error apart from a failed run,
// 1, and from a comparison that differs, 3.
void OptionParser::_usage_error(const std::string& message) const {
    throw ExitRequest(2, usage() + _program + ": error: " + message + "\n");
}

unsigned transfer_baud(const Args& args) {
    // After a parse the text has passed invalid_baud, so value_or matters only for an Args filled
    // in another way.
    return args.baud ? baud_value(*args.baud).value_or(console_baud_rate) : console_baud_rate;
}

OptionParser make_option_parser() {
    return OptionParser(
        "update-firmware",
        {
            {.short_name = 'V',
             .long_name = "firmware-version",
             .help = "Print embedded firmware version",
             .count = &Args::firmware_version},
            {.short_name = 'v',
             .long_name = "verbose",
             .help = "Verbose output (repeat to increase)",
             .count = &Args::verbose},
            {.short_name = 'w',
             .long_name = "no-wait",
             .help = "Do not wait for keyboard input after update",
             .count = &Args::no_wait},
            {.short_name = 'p',
             .long_name = "port",
             .help = "Serial device of the instrument (default: found by its USB id; see "
                     "--list-ports)",
             .value = &Args::port,
             .metavar = "DEVICE",
             .values = &Args::ports,
             .spelling = port_name},
            {.long_name = "verify",
             .help = "After each image is transferred and written, check it in RAM and in flash "
                     "by its CRC-32",
             .count = &Args::verify,
             .added = 1},
            {.long_name = "compare",
             .help = "Compare the instrument's flash with the release, change nothing, exit 3 "
                     "when it differs",
             .count = &Args::compare,
             .added = 1},
            {.short_name = 'l',
             .long_name = "list-ports",
             .help = "List serial ports, mark the instrument's, and exit",
             .count = &Args::list_ports,
             .added = 1},
            {.long_name = "progress",
             .help = "Show each image's transfer as a progress line on standard error, when it "
                     "is a terminal",
             .count = &Args::progress,
             .added = 1},
            {.long_name = "fast",
             .help = "Go on as soon as the instrument is done (each stage of its restart, "
                     "each reply) instead of after fixed waits",
             .count = &Args::fast,
             .added = 1},
            {.long_name = "all",
             .help = "Update every port with the instrument's USB id at once (see "
                     "--list-ports); -p may also be repeated",
             .count = &Args::all,
             .added = 1},
            {.long_name = "watch",
             .help = "Update each instrument as it is plugged in, until Ctrl-C; with -p, "
                     "watch the ports named instead",
             .count = &Args::watch,
             .added = 1},
            {.long_name = "baud",
             .help = "Transfer each image at RATE bits a second (921600 to 12000000; try "
                     "3000000); the console stays at 921600",
             .value = &Args::baud,
             .metavar = "RATE",
             .added = 1,
             .invalid = invalid_baud},
            {.long_name = "only-changed",
             .help = "Read each image's flash region back first and leave out the images it "
                     "already holds",
             .count = &Args::only_changed,
             .added = 1},
            {.long_name = "record",
             .help = "Append a record of each instrument to FILE, one line of JSON each",
             .value = &Args::record,
             .metavar = "FILE",
             .added = 1},
            {.long_name = "recover",
             .help = "Find the instrument wherever an interrupted update left it (in its boot "
                     "loader, or after you switch it off and on), then update it",
             .count = &Args::recover,
             .added = 2},
            {.long_name = "version",
             .help = "Print this program's own version and exit",
             .count = &Args::program_version,
             .added = 3},
            {.long_name = "serial-number",
             .help = "Choose the instrument by its USB bridge's serial number (see "
                     "--list-ports); repeat for several",
             .value = &Args::serial_number,
             .metavar = "SN",
             .added = 3,
             .values = &Args::serial_numbers,
             // Matched in any case: one number in two cases is one number given twice.
             .spelling = [](const std::string& number) { return upper_case(number); }},
            {.long_name = "compress",
             .help = "Send each image compressed where the boot loader can unzip it, and "
                     "check it in RAM before it is written",
             .count = &Args::compress,
             .added = 4},
        },
        {
            {"verify", "compare"},
            {"all", "port"},
            {"watch", "compare"},
            {"watch", "all"},
            {"only-changed", "compare"},
            {"recover", "compare"},
            {"compress", "compare"},
            {"serial-number", "port"},
        });
}

}  // namespace kelo2
