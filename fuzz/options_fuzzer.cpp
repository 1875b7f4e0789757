// Command lines of any arguments through the option parser. Each ends in
// parsed options, the help text (status 0) or a usage error (status 2, the
// usage line first); nothing else may come out of the parser, and the same
// command line always gives the same result.
//
// Input: the arguments, separated by NUL bytes.

#include "cli/options.hpp"
#include "fuzz_input.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kelo2::fuzz::require;

struct Outcome {
    kelo2::Args args;
    int status = -1;  // of an ExitRequest; -1 when the options were parsed
    std::string text;
};

Outcome parse(const kelo2::OptionParser& parser, const std::vector<std::string>& args) {
    Outcome outcome;
    try {
        outcome.args = parser.parse(args);
    } catch (const kelo2::ExitRequest& request) {
        outcome.status = request.status();
        outcome.text = request.text();
    }
    return outcome;
}

bool same(const kelo2::Args& a, const kelo2::Args& b) {
    return a.firmware_version == b.firmware_version && a.verbose == b.verbose &&
           a.no_wait == b.no_wait && a.port == b.port && a.verify == b.verify &&
           a.compare == b.compare && a.progress == b.progress && a.list_ports == b.list_ports &&
           a.program_version == b.program_version && a.serial_numbers == b.serial_numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    if (!text.empty()) {
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\0', start)) != std::string::npos;
             start = end + 1) {
            args.push_back(text.substr(start, end - start));
        }
        args.push_back(text.substr(start));
    }

    static const kelo2::OptionParser parser = kelo2::make_option_parser();
    const Outcome outcome = parse(parser, args);
    if (outcome.status == 0) {
        require(outcome.text == parser.help(), "status 0 without the help text");
    } else if (outcome.status == 2) {
        const std::string usage = parser.usage();
        require(
            outcome.text.compare(0, usage.size(), usage) == 0 && outcome.text.size() > usage.size(),
            "usage error without the usage line and a message");
    } else {
        require(outcome.status == -1, "an exit status other than 0 and 2");
        require(!(outcome.args.verify != 0 && outcome.args.compare != 0),
                "--verify and --compare accepted together");
        require(outcome.args.serial_numbers.empty() || outcome.args.ports.empty(),
                "--serial-number and --port accepted together");
        std::size_t flags = outcome.args.firmware_version + outcome.args.verbose +
                            outcome.args.no_wait + outcome.args.verify + outcome.args.compare +
                            outcome.args.progress + outcome.args.list_ports;
        require(flags <= text.size(), "more flags counted than characters given");
    }
    const Outcome again = parse(parser, args);
    require(again.status == outcome.status && again.text == outcome.text &&
                same(again.args, outcome.args),
            "the same command line parsed differently");
    return 0;
}
