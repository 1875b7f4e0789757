#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

const std::string usage_line =
    "usage: update-firmware [-h] [-V] [-v] [-w] [-p DEVICE] [--verify] [--compare] [-l] "
    "[--progress] [--fast] [--all] [--watch] [--baud RATE] [--only-changed] [--record FILE] "
    "[--recover] [--version] [--serial-number SN] [--compress]\n";

// What one parse gave to be shown, and how it ended.
struct Outcome {
    std::optional<Args> args;  // set when the parse returned
    // The tests expect 0 for help and 2 for a usage error, so -1 cannot be mistaken for either.
    int status = -1;           // the requested exit status otherwise
    std::string out;
    std::string err;
};

// Only ExitRequest is caught; another exception leaves the helper and fails the test. One of out
// and err is filled at most, so a test that finds the other empty knows that nothing went to the
// wrong stream.
Outcome parse(const OptionParser& parser, const std::vector<std::string>& args) {
    Outcome outcome;
    try {
        outcome.args = parser.parse(args);
    } catch (const ExitRequest& request) {
        outcome.status = request.status();
        // The help text goes to standard output, a usage error to standard error.
        (request.status() == 0 ? outcome.out : outcome.err) = request.text();
    }
    return outcome;
}

Outcome parse(const std::vector<std::string>& args) { return parse(make_option_parser(), args); }

// Labels a failing row in the trace: {"-v", "--"} becomes "[-v --]" and an empty list "[]".
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return "[" + text + "]";
}

// The three numbers say how often each flag was given, not just whether it was.
struct Accepted {
    std::vector<std::string> args;
    unsigned firmware_version;
    unsigned verbose;
    unsigned no_wait;
    std::optional<std::string> port;
};

// Short flags may share one dash: "-vvw" counts two for verbose and one for no_wait. A short
// option with a value takes the rest of its group, so "-vpCOM3" is -v and port COM3, and one "="
// right after the letter is dropped. A long option is split at its first "=" only, which leaves
// "a=b" for "--port=a=b". A lone "--" is accepted when nothing follows it.
TEST(OptionParser, CountsFlagsAndTakesThePort) {
    const std::vector<Accepted> cases = {
        {{}, 0, 0, 0, {}},
        {{"-V"}, 1, 0, 0, {}},
        {{"-V", "-V", "-V"}, 3, 0, 0, {}},
        {{"-vv"}, 0, 2, 0, {}},
        {{"-vw"}, 0, 1, 1, {}},
        {{"-vvw", "-V"}, 1, 2, 1, {}},
        {{"-w", "-v", "-V", "-w"}, 1, 1, 2, {}},
        {{"--firmware-version", "--verbose", "--no-wait"}, 1, 1, 1, {}},
        {{"--firm"}, 1, 0, 0, {}},
        {{"--f"}, 1, 0, 0, {}},
        {{"--verb", "--v", "--verbose"}, 0, 3, 0, {}},
        // --verify came later: a prefix that fits --verbose keeps meaning it.
        {{"--ver", "--verbo"}, 0, 2, 0, {}},
        {{"--n"}, 0, 0, 1, {}},
        {{"-p", "/dev/ttyUSB1"}, 0, 0, 0, "/dev/ttyUSB1"},
        {{"-p/dev/ttyUSB1"}, 0, 0, 0, "/dev/ttyUSB1"},
        {{"-p=/dev/ttyUSB1"}, 0, 0, 0, "/dev/ttyUSB1"},
        {{"--port", "COM3"}, 0, 0, 0, "COM3"},
        {{"--port=COM3"}, 0, 0, 0, "COM3"},
        {{"--po=COM3"}, 0, 0, 0, "COM3"},
        {{"--p", "COM3", "-V"}, 1, 0, 0, "COM3"},
        {{"-vp", "/dev/pts/3"}, 0, 1, 0, "/dev/pts/3"},
        {{"-vpCOM3"}, 0, 1, 0, "COM3"},
        {{"--port=a=b"}, 0, 0, 0, "a=b"},
        {{"-p", "a", "--port", "b"}, 0, 0, 0, "b"},
        {{"-v", "--"}, 0, 1, 0, {}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Outcome outcome = parse(c.args);
        // Fatal on purpose: the lines below dereference args, which is empty when the parse was
        // refused.
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_EQ(outcome.args->firmware_version, c.firmware_version);
        EXPECT_EQ(outcome.args->verbose, c.verbose);
        EXPECT_EQ(outcome.args->no_wait, c.no_wait);
        EXPECT_EQ(outcome.args->port, c.port);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "");
    }
}

struct Rejected {
    // message is the part after "update-firmware: error: "; the test adds the usage line and the
    // line end around it.
    std::vector<std::string> args;
    std::string message;
};

// A separate value that is empty or starts with a dash counts as missing, so "--baud -1" fails
// before its range is looked at, while "--port=" is reported as an empty value. Most messages
// repeat the option as typed ("--verb=2" names '--verb'), but a clash of two options names both in
// full, as "--veri --co" shows. "--versions" is refused because a prefix may be shorter than an
// option's name, not longer.
TEST(OptionParser, UsageErrorsNameTheOffendingArgument) {
    // The rates 921599 and 12000001 lie one outside each end of the range. 99999999999999999999
    // does not fit in 64 bits and has to be refused rather than wrap round to some valid rate.
    // Repeats are found even when they are not neighbours: COM3, COM4, COM3 is an error for the
    // third. Serial numbers are compared in upper case, so "ft1a" repeats FT1A and the message
    // shows the upper-case form.
    const std::vector<Rejected> cases = {
        {{"foo"}, "unexpected argument 'foo'"},
        {{"-V", "foo"}, "unexpected argument 'foo'"},
        {{"-"}, "unexpected argument '-'"},
        {{"--", "-V"}, "unexpected argument '-V'"},
        {{"--versions"}, "unrecognized option '--versions'"},
        {{"--version=1"}, "option '--version' takes no value: '--version=1'"},
        {{"--serial-number"}, "option '--serial-number' needs a SN value"},
        {{"--serial-number", "-v"}, "option '--serial-number' needs a SN value"},
        {{"--serial-number="}, "option '--serial-number' needs a non-empty SN value"},
        {{"--serial-number", "FT1A", "-p", "COM3"},
         "options '--serial-number' and '--port' cannot be used together"},
        {{"--port=COM3", "--se=FT1A"},
         "options '--serial-number' and '--port' cannot be used together"},
        {{"--serial-number", "FT1A", "--serial-number=FT2B", "--s", "ft1a"},
         "option '--s' given SN 'FT1A' twice"},
        {{"--verbosely"}, "unrecognized option '--verbosely'"},
        {{"--=x"}, "unrecognized option '--=x'"},
        {{"-x"}, "unrecognized option '-x'"},
        {{"-vx"}, "unrecognized option '-x' in '-vx'"},
        {{"--verbose=2"}, "option '--verbose' takes no value: '--verbose=2'"},
        {{"--verb=2"}, "option '--verb' takes no value: '--verb=2'"},
        {{"--help=1"}, "option '--help' takes no value: '--help=1'"},
        {{"-v=2"}, "option '-v' takes no value: '-v=2'"},
        {{"--verify=1"}, "option '--verify' takes no value: '--verify=1'"},
        {{"--progress=1"}, "option '--progress' takes no value: '--progress=1'"},
        {{"-c"}, "unrecognized option '-c'"},
        {{"--compare", "-v", "--verify"},
         "options '--verify' and '--compare' cannot be used together"},
        {{"--veri", "--co"}, "options '--verify' and '--compare' cannot be used together"},
        {{"--compare", "--only-changed"},
         "options '--only-changed' and '--compare' cannot be used together"},
        {{"--recov", "--compare"}, "options '--recover' and '--compare' cannot be used together"},
        {{"--only-changed=1"}, "option '--only-changed' takes no value: '--only-changed=1'"},
        {{"-p"}, "option '-p' needs a DEVICE value"},
        {{"-vp"}, "option '-p' needs a DEVICE value"},
        {{"--port"}, "option '--port' needs a DEVICE value"},
        {{"--port", "-V"}, "option '--port' needs a DEVICE value"},
        {{"--port", ""}, "option '--port' needs a DEVICE value"},
        {{"--port="}, "option '--port' needs a non-empty DEVICE value"},
        {{"-p="}, "option '-p' needs a non-empty DEVICE value"},
        {{"--all", "-p", "COM3"}, "options '--all' and '--port' cannot be used together"},
        {{"--all=1"}, "option '--all' takes no value: '--all=1'"},
        {{"--watch", "--compare"}, "options '--watch' and '--compare' cannot be used together"},
        {{"--all", "--wa"}, "options '--watch' and '--all' cannot be used together"},
        {{"--watch=1"}, "option '--watch' takes no value: '--watch=1'"},
        {{"-p", "COM3", "--port=COM4", "-pCOM3"}, "option '-p' given DEVICE 'COM3' twice"},
        {{"--baud"}, "option '--baud' needs a RATE value"},
        {{"--baud", "-1"}, "option '--baud' needs a RATE value"},
        {{"--baud", "3M"},
         "option '--baud' wants a whole number from 921600 to 12000000, not '3M'"},
        {{"--baud=921599"},
         "option '--baud' wants a whole number from 921600 to 12000000, not '921599'"},
        {{"--baud=12000001"},
         "option '--baud' wants a whole number from 921600 to 12000000, not '12000001'"},
        {{"--baud=+3000000"},
         "option '--baud' wants a whole number from 921600 to 12000000, not '+3000000'"},
        {{"--baud", "3000000.0"},
         "option '--baud' wants a whole number from 921600 to 12000000, not '3000000.0'"},
        {{"--baud", "99999999999999999999"},
         "option '--baud' wants a whole number from 921600 to 12000000, not "
         "'99999999999999999999'"},
        {{"--record"}, "option '--record' needs a FILE value"},
        {{"--record", "-w"}, "option '--record' needs a FILE value"},
        {{"--record="}, "option '--record' needs a non-empty FILE value"},
        {{"-p", "COM3", "--rec"}, "option '--rec' needs a FILE value"},
        // The first offending argument ends the parse, before a later help option.
        {{"-V", "--bogus", "-h"}, "unrecognized option '--bogus'"},
    };
    for (const Rejected& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Outcome outcome = parse(c.args);
        EXPECT_FALSE(outcome.args.has_value());
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // The whole text is compared, so a changed word, space or line end in an error fails here.
        EXPECT_EQ(outcome.err, usage_line + "update-firmware: error: " + c.message + "\n");
    }
}

// Options are taken from left to right and help ends the parse at once: in {"-h", "--bogus"} the
// unknown option is not reached, whereas the reverse order is a usage error. Inside a group it
// works too, as "-vh" shows.
TEST(OptionParser, HelpGoesToStandardOutputAndEndsWithStatusZero) {
    const std::vector<std::vector<std::string>> cases = {
        {"-h"}, {"--help"}, {"--he"}, {"--h"}, {"-V", "-h"}, {"-vh"}, {"-h", "--bogus"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(joined(args));
        const Outcome outcome = parse(args);
        EXPECT_FALSE(outcome.args.has_value());
        EXPECT_EQ(outcome.status, 0);
        // Compared with help() itself, so this test needs no change when an option is added; the
        // literal text is checked in the next one.
        EXPECT_EQ(outcome.out, make_option_parser().help());
        EXPECT_EQ(outcome.err, "");
    }
}

TEST(OptionParser, HelpListsTheHelpOptionFirstThenEveryOptionInOrder) {
    EXPECT_EQ(make_option_parser().usage(), usage_line);
    EXPECT_EQ(
        make_option_parser().help(),
        usage_line +
            "\n"
            "options:\n"
            "  -h, --help              Show this help message and exit\n"
            "  -V, --firmware-version  Print embedded firmware version\n"
            "  -v, --verbose           Verbose output (repeat to increase)\n"
            "  -w, --no-wait           Do not wait for keyboard input after update\n"
            "  -p, --port DEVICE       Serial device of the instrument (default: found by\n"
            "                          its USB id; see --list-ports)\n"
            "      --verify            After each image is transferred and written, check it\n"
            "                          in RAM and in flash by its CRC-32\n"
            "      --compare           Compare the instrument's flash with the release,\n"
            "                          change nothing, exit 3 when it differs\n"
            "  -l, --list-ports        List serial ports, mark the instrument's, and exit\n"
            "      --progress          Show each image's transfer as a progress line on\n"
            "                          standard error, when it is a terminal\n"
            "      --fast              Go on as soon as the instrument is done (each stage\n"
            "                          of its restart, each reply) instead of after fixed\n"
            "                          waits\n"
            "      --all               Update every port with the instrument's USB id at\n"
            "                          once (see --list-ports); -p may also be repeated\n"
            "      --watch             Update each instrument as it is plugged in, until\n"
            "                          Ctrl-C; with -p, watch the ports named instead\n"
            "      --baud RATE         Transfer each image at RATE bits a second (921600 to\n"
            "                          12000000; try 3000000); the console stays at 921600\n"
            "      --only-changed      Read each image's flash region back first and leave\n"
            "                          out the images it already holds\n"
            "      --record FILE       Append a record of each instrument to FILE, one line\n"
            "                          of JSON each\n"
            "      --recover           Find the instrument wherever an interrupted update\n"
            "                          left it (in its boot loader, or after you switch it\n"
            "                          off and on), then update it\n"
            "      --version           Print this program's own version and exit\n"
            "      --serial-number SN  Choose the instrument by its USB bridge's serial\n"
            "                          number (see --list-ports); repeat for several\n"
            "      --compress          Send each image compressed where the boot loader can\n"
            "                          unzip it, and check it in RAM before it is written\n");
}

// Counted like the others, by their long names and prefixes only.
TEST(OptionParser, VerifyAndCompareAreLongOptionsOnly) {
    struct Row {
        std::vector<std::string> args;
        unsigned verify;
        unsigned compare;
        unsigned verbose;
    };
    // "--veri" is the shortest prefix that reaches --verify, since "--ver" stays with --verbose.
    // "--c" is enough for --compare because no other long name starts with c. A repeated --verify
    // is counted, not refused.
    const std::vector<Row> rows{
        {{}, 0, 0, 0},
        {{"--verify"}, 1, 0, 0},
        {{"--veri"}, 1, 0, 0},
        {{"--verify", "--verify", "-vv"}, 2, 0, 2},
        {{"--compare"}, 0, 1, 0},
        {{"--c", "--verb"}, 0, 1, 1},
        {{"-w", "--comp", "-p", "COM3"}, 0, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        // Ends the whole test at the first refused row, because the next lines read through args.
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_EQ(outcome.args->verify, row.verify);
        EXPECT_EQ(outcome.args->compare, row.compare);
        EXPECT_EQ(outcome.args->verbose, row.verbose);
    }
}

// --p stays --port and --f stays --firmware-version, which came first; --pr
// is enough for --progress, --fa for --fast.
TEST(OptionParser, ProgressAndFastAreLongOptionsOnly) {
    struct Row {
        std::vector<std::string> args;
        unsigned progress;
        std::optional<std::string> port;
        // The defaults let a row leave out the counts it expects to be zero.
        unsigned fast = 0;
        unsigned firmware_version = 0;
    };
    // "--p" takes COM3 as its value because it means --port; one more letter, "--pr", fits
    // --progress alone and takes none. In the same way "--f" counts for firmware_version and
    // "--fa" for fast.
    const std::vector<Row> rows{
        {{}, 0, {}},
        {{"--progress"}, 1, {}},
        {{"--pr", "--progress"}, 2, {}},
        {{"--p", "COM3"}, 0, "COM3"},
        {{"--po", "COM3", "--prog"}, 1, "COM3"},
        {{"--fast", "--progress"}, 1, {}, 1},
        {{"--fa"}, 0, {}, 1},
        {{"--f"}, 0, {}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_EQ(outcome.args->progress, row.progress);
        EXPECT_EQ(outcome.args->port, row.port);
        EXPECT_EQ(outcome.args->fast, row.fast);
        EXPECT_EQ(outcome.args->firmware_version, row.firmware_version);
    }
}

// Each -p names one more instrument, in order; port keeps the last.
TEST(OptionParser, PortMayBeRepeatedAndAllIsALongOptionOnly) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> ports;
        unsigned all;
    };
    // The three ways of giving a value can be mixed: "-p COM3", "--port=COM4" and the group
    // "-vpCOM5" add up to three ports in that order. The --all rows name no port, since the two
    // exclude each other.
    const std::vector<Row> rows{
        {{}, {}, 0},
        {{"-p", "COM3"}, {"COM3"}, 0},
        {{"-p", "COM3", "--port=COM4", "-vpCOM5"}, {"COM3", "COM4", "COM5"}, 0},
        {{"--all"}, {}, 1},
        {{"--a", "-w"}, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_EQ(outcome.args->ports, row.ports);
        EXPECT_EQ(outcome.args->all, row.all);
        // port mirrors the last entry of ports and is unset when there is none. The empty case is
        // tested first because back() on an empty vector is undefined.
        EXPECT_EQ(outcome.args->port,
                  row.ports.empty() ? std::nullopt : std::optional(row.ports.back()));
    }
}

// --watch watches the ports named with -p, when any, and goes with the options
// of an update.
TEST(OptionParser, WatchIsALongOptionOnlyThatTakesPortsAndTheUpdatesOptions) {
    struct Row {
        std::vector<std::string> args;
        unsigned watch;
        std::vector<std::string> ports;
    };
    // One dash or two makes the difference: "--w" is a prefix of --watch, while "-w" is the short
    // form of --no-wait, so the last row expects no watch.
    const std::vector<Row> rows{
        {{"--watch"}, 1, {}},
        {{"--w", "--fast", "--verify", "--baud", "3000000", "-v"}, 1, {}},
        {{"--watch", "-p", "COM3", "--port=COM4"}, 1, {"COM3", "COM4"}},
        {{"-w"}, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_EQ(outcome.args->watch, row.watch);
        EXPECT_EQ(outcome.args->ports, row.ports);
    }
}

// Both came after --verbose and --verify: --v and --ver stay --verbose;
// --vers, which fits --version alone, is --version.
// Each --serial-number names one more instrument, in order, in upper case.
TEST(OptionParser, VersionAndSerialNumberAreLongOptionsOnly) {
    struct Row {
        std::vector<std::string> args;
        unsigned program_version;
        std::vector<std::string> serial_numbers;
        unsigned verbose = 0;
        unsigned verify = 0;
    };
    // "--vers" leaves --verbose and --verify behind at its last letter, so the second row of
    // prefixes counts three times for --version. "ft2b" is stored as FT2B. FT1A and FT1AA are two
    // different instruments although one begins with the other, so only equal numbers count as
    // given twice. --version does not end the parse as help does: it is counted, and -V and -l
    // after it are still read.
    const std::vector<Row> rows{
        {{}, 0, {}},
        {{"--version"}, 1, {}},
        {{"--vers", "--versi", "--version"}, 3, {}},
        {{"--v", "--ver", "--verb"}, 0, {}, 3},
        {{"--verb", "--veri"}, 0, {}, 1, 1},
        {{"--version", "-V", "-l"}, 1, {}},
        {{"--serial-number", "FT1A"}, 0, {"FT1A"}},
        {{"--serial-number=ft2b", "--se", "FT1A", "--s=FTDI-0123456789"},
         0,
         {"FT2B", "FT1A", "FTDI-0123456789"}},
        {{"--all", "--serial-number", "FT1A"}, 0, {"FT1A"}},
        {{"--watch", "--serial-number", "FT1A", "--serial-number", "FT1AA"}, 0, {"FT1A", "FT1AA"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        EXPECT_EQ(outcome.args->program_version, row.program_version);
        EXPECT_EQ(outcome.args->serial_numbers, row.serial_numbers);
        EXPECT_EQ(outcome.args->verbose, row.verbose);
        EXPECT_EQ(outcome.args->verify, row.verify);
        // As with port and ports, the single field holds the last number given, or nothing.
        EXPECT_EQ(outcome.args->serial_number, row.serial_numbers.empty()
                                                   ? std::nullopt
                                                   : std::optional(row.serial_numbers.back()));
    }
}

// The rate is kept as given; the transfers' rate is the console's without it.
TEST(OptionParser, BaudTakesAWholeRateFromTheConsolesToTheBridgesHighest) {
    struct Row {
        std::vector<std::string> args;
        unsigned rate;
    };
    // Both ends of the range, 921600 and 12000000, are allowed themselves. A second --baud
    // replaces the first, so 1500000 followed by 4000000 gives 4000000; this differs from --port,
    // which collects its values.
    const std::vector<Row> rows{
        {{}, 921600},
        {{"--baud", "3000000"}, 3000000},
        {{"--baud=921600"}, 921600},
        {{"--ba", "12000000"}, 12000000},
        {{"--baud", "1500000", "--baud", "4000000"}, 4000000},
        {{"--compare", "--baud", "3000000"}, 3000000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        // Read through transfer_baud() and not from a field, because this function supplies 921600
        // when no rate was given.
        EXPECT_EQ(transfer_baud(*outcome.args), row.rate);
    }
}

// The file is kept as given; a prefix will do, and the last one given counts.
TEST(OptionParser, RecordTakesAFile) {
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> file;
    };
    // "--r" and "--rec" also fit --recover, yet they mean --record; "--recov" is the first prefix
    // that fits --recover alone. Spaces, backslashes and letters outside ASCII in the file name
    // have to come through unchanged.
    const std::vector<Row> rows{
        {{}, {}},
        {{"--record", "records.jsonl"}, "records.jsonl"},
        {{"--rec=/var/log/kelo2 records.jsonl", "-w"}, "/var/log/kelo2 records.jsonl"},
        {{"--r", "a.jsonl", "--record", "b.jsonl"}, "b.jsonl"},
        {{"--compare", "--all", "--record", "C:\\Prüfstand\\records.jsonl"},
         "C:\\Prüfstand\\records.jsonl"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const Outcome outcome = parse(row.args);
        ASSERT_TRUE(outcome.args.has_value()) << outcome.err;
        // For {"--r", "a.jsonl", "--record", "b.jsonl"} this is b.jsonl: a second file is no error
        // and the first is forgotten.
        EXPECT_EQ(outcome.args->record, row.file);
    }
}

// Windows takes COM3, com3 and \\.\COM3 for one port: the parser keeps its
// one spelling, and two spellings of it are the port given twice. Device paths
// elsewhere tell case apart.
TEST(OptionParser, PortIsKeptInItsOneSpelling) {
    // After the C++ escapes the argument reads \\.\com3: both the device prefix and the lower case
    // differ from COM3.
    const Outcome one = parse({"-p", "\\\\.\\com3"});
    ASSERT_TRUE(one.args.has_value()) << one.err;
    // Parsed on both platforms, but the outcomes are opposite: a usage error on Windows, two ports
    // elsewhere. Its checks therefore sit inside the two branches.
    const Outcome two = parse({"-p", "COM3", "--port=com3"});
#ifdef _WIN32
    EXPECT_EQ(one.args->ports, std::vector<std::string>{"COM3"});
    EXPECT_EQ(one.args->port, "COM3");
    EXPECT_EQ(two.status, 2);
    // The message names the option as typed the second time, --port and not -p, with the port in
    // its kept spelling.
    EXPECT_EQ(two.err,
              usage_line + "update-firmware: error: option '--port' given DEVICE 'COM3' twice\n");
#else
    EXPECT_EQ(one.args->ports, std::vector<std::string>{"\\\\.\\com3"});
    ASSERT_TRUE(two.args.has_value()) << two.err;
    // The outer parentheses keep the macro from splitting its arguments at the comma between the
    // braces.
    EXPECT_EQ(two.args->ports, (std::vector<std::string>{"COM3", "com3"}));
#endif
}

// A clash of two options is found after the whole line: a help option anywhere wins.
TEST(OptionParser, HelpWinsOverTwoOptionsThatExcludeEachOther) {
    // An unknown option ends the parse where it stands, but a clash can only be known once all
    // arguments are read, so -h is still reached here.
    const Outcome outcome = parse({"--verify", "--compare", "-h"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, make_option_parser().help());
}

// In the program's own parser "--ver" means --verbose although other names fit. Here --verbose
// also comes first and the same prefix is ambiguous, so being first in the table is not enough to
// win.
TEST(OptionParser, PrefixThatFitsSeveralOptionsIsAmbiguousUnlessItIsOneOfThemWhole) {
    // The entries borrow three counters of Args whose names need not match the options:
    // --verbose-all counts in no_wait and --version in firmware_version. No entry for help is
    // given, yet the usage line below shows [-h], which the parser adds itself.
    const OptionParser parser("tool", {
                                          {'a', "verbose", "", &Args::verbose},
                                          {'b', "verbose-all", "", &Args::no_wait},
                                          {'c', "version", "", &Args::firmware_version},
                                      });
    const std::string usage = "usage: tool [-h] [-a] [-b] [-c]\n";

    // "--verb" fits two names; --version differs at the fourth letter and is not listed.
    const Outcome ambiguous = parse(parser, {"--verb"});
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_EQ(
        ambiguous.err,
        usage + "tool: error: ambiguous option '--verb' could match --verbose, --verbose-all\n");

    // The ambiguity is reported before the value is looked at: the error is not that the option
    // takes none, and "=1" is left out of the name shown.
    const Outcome three = parse(parser, {"--ver=1"});
    EXPECT_EQ(three.err, usage +
                             "tool: error: ambiguous option '--ver' could match --verbose, "
                             "--verbose-all, --version\n");

    // "--verbose" is a whole name and wins although --verbose-all starts with it. The added dash
    // in "--verbose-" leaves only --verbose-all, and "--vers" only --version, so each counter ends
    // at 1.
    const Outcome whole = parse(parser, {"--verbose", "--verbose-", "--vers"});
    ASSERT_TRUE(whole.args.has_value()) << whole.err;
    EXPECT_EQ(whole.args->verbose, 1u);
    EXPECT_EQ(whole.args->no_wait, 1u);
    EXPECT_EQ(whole.args->firmware_version, 1u);
}

}  // namespace

}  // namespace kelo2
