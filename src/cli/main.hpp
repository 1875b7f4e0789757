#pragma once

#include "update/apps.hpp"
#include "base/binary.hpp"
#include "update/fleet_update.hpp"
#include "cli/options.hpp"
#include "output/output.hpp"
#include "cli/port_listing.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace kelo2 {

// The image table: the release's images in upload order.
using Binaries = std::vector<Binary>;

// The data directory's name.
inline constexpr const char* binary_dir = "prebuilt";

// Fixes the data directory; the entry point calls it once, first thing. The
// base directory is the current one or, in the packaged build, the
// executable's own directory, found after the screen has been cleared.
void init_data_dir();

// The data directory fixed by init_data_dir: the base directory joined with
// binary_dir.
const std::filesystem::path& data_dir();

// The firmware version text "{plogic}-{firmware}" from the version file's
// definitions of KELO2_PL_VERSION and KELO2_FW_VERSION, or "unknown" when
// either is missing.
std::string version(const std::string& contents);

// The exit status of a comparison that found a flash region other than its image.
inline constexpr int differs_status = 3;

// One run of the program: options, the version report, the update or the
// comparison.
class Main {
public:
    // Keeps binaries by reference: the table outlives the run and is never
    // copied. Everything the run shows goes to output. connect, when given,
    // replaces the real serial connection (see Apps); list_ports gives the
    // serial ports that --list-ports shows.
    Main(Output& output, std::vector<std::string> args, const Binaries& binaries,
         std::string version_file, Apps::ConnectionFactory connect = {},
         PortListing::PortLister list_ports = list_serial_ports);
    Main(Output&, std::vector<std::string>, Binaries&&, std::string, Apps::ConnectionFactory = {},
         PortListing::PortLister = list_serial_ports) = delete;

    // Parses the options; with --list-ports lists the serial ports and ends,
    // before anything else. Otherwise asks output to show the transfers'
    // progress (--progress), reads the version file, then reports the
    // version (-V), or updates or compares (--compare) and waits for the user
    // (unless -w, or after Ctrl-C). Gives the exit status: 0, or
    // differs_status when a comparison found a difference; with several
    // instruments (--all, -p repeated) 1 when any failed. Failures of a single
    // instrument pass out to the caller; the option parser's ExitRequest too.
    int run();

private:
    void _parse_args();
    void _extract_version();
    int _update_firmware();
    int _compare_firmware();
    // The update or comparison as the command line asks for it.
    Apps _apps();
    // Whether the run is for several instruments: --all, or -p more than once.
    bool _several() const;
    FleetUpdate _fleet(Apps& apps);
    // Notes whether the user interrupted the run.
    FleetOutcome _ended(FleetOutcome outcome);

    Output& _output;
    std::vector<std::string> _cli_args;
    const Binaries& _binaries;
    std::string _version_file;
    Apps::ConnectionFactory _connect;
    PortListing::PortLister _list_ports;
    Args _args;
    std::string _fw_version;
    bool _interrupted = false;
};

}  // namespace kelo2
