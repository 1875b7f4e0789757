#pragma once

#include "cli/options.hpp"
#include "cli/port_listing.hpp"
#include "os/clock.hpp"
#include "os/console.hpp"
#include "output/output.hpp"
#include "update/apps.hpp"
#include "update/fleet_update.hpp"
#include "update/image_table.hpp"
#include "update/recorder.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo2 {

// The data directory's name.
inline constexpr const char* binary_dir = "prebuilt";

// Fixes the data directory; the entry point calls it once, first thing. The
// base directory is the current one or, in the packaged build, the
// executable's own directory, found after the screen has been cleared.
void init_data_dir();

// The data directory fixed by init_data_dir: the base directory joined with
// binary_dir. Only the entry point reads it; below, it is passed on.
const std::filesystem::path& data_dir();

// The firmware version text "{plogic}-{firmware}" from the version file's
// definitions of KELO2_PL_VERSION and KELO2_FW_VERSION, or "unknown" when
// either is missing.
std::string version(const std::string& contents);

// Shows what the option parser ended the run with: the help text on out, or
// the usage error on err, each at once. Gives the exit status.
int show_exit_request(const ExitRequest& request, std::ostream& out, std::ostream& err);

// The exit status of a comparison that found a flash region other than its image.
inline constexpr int differs_status = 3;

// What a run is given besides its output and the image table.
struct MainSettings {
    std::vector<std::string> args = {};   // the command line without the program's name
    std::filesystem::path data_dir = {};  // the release's folder: the version file and the images
    std::string version_file = "version.h";  // the version file's name in data_dir
    // Replaces the real serial connection when given (see UpdateSettings).
    ConnectionFactory connect = {};
    // Gives the system's serial ports: for --list-ports, --all, --watch and
    // the search for the one instrument.
    PortListing::PortLister list_ports = list_serial_ports;
    // Gives the times of day in UTC that the records keep (--record).
    std::shared_ptr<Clock> clock = make_system_clock();
    // Waits for the user after an update or a comparison (unless -w).
    std::function<void()> wait_for_user = kelo2::wait_for_user;
};

// One run of the program: options, the version report, the update or the
// comparison of one instrument or several.
class Main {
public:
    // Keeps binaries by reference: the table outlives the run and is never
    // copied. Everything the run shows goes to output.
    Main(Output& output, const Binaries& binaries, MainSettings settings);
    Main(Output&, Binaries&&, MainSettings) = delete;

    // Parses the options; with --version reports the program's own version
    // and ends, before anything else; with --list-ports lists the serial
    // ports and ends. Otherwise asks output to show the transfers'
    // progress (--progress), reads the version file, then reports the
    // version (-V), or updates or compares (--compare) and waits for the user
    // (unless -w, or after Ctrl-C), or updates each instrument as it is
    // plugged in until Ctrl-C (--watch, never waiting). Gives the exit status:
    // 0, or differs_status when a comparison found a difference; with several
    // instruments or --watch 1 when any failed; 1 when a record (--record)
    // could not be written; for one instrument that an interrupt stopped,
    // its exit status (130 for Ctrl-C: see end_as_interrupted). A failure
    // of a run for one instrument passes out to the caller; the option
    // parser's ExitRequest too.
    int run();

private:
    void _parse_args();
    void _extract_version();
    int _update_firmware();
    int _compare_firmware();
    int _watch_for_instruments();
    // The update or comparison as the command line asks for it.
    Apps _apps();
    // Runs apps on the instruments that the command line chooses.
    FleetUpdate _fleet(Apps& apps);
    // The devices of the run's instruments; with --record the ports are
    // listed for their bridges' serial numbers too.
    std::vector<std::string> _devices();
    // With --record, has fleet keep a record of each instrument in the file.
    void _keep_records(FleetUpdate& fleet);
    // Notes whether the user interrupted the run.
    FleetOutcome _ended(FleetOutcome outcome);

    Output& _output;
    const Binaries& _binaries;
    std::vector<std::string> _cli_args;
    std::filesystem::path _data_dir;
    std::string _version_file;
    ConnectionFactory _connect;
    PortListing::PortLister _list_ports;
    std::shared_ptr<Clock> _clock;
    std::function<void()> _wait_for_user;
    std::vector<PortInfo> _ports;  // as last listed
    std::mutex _ports_lock;        // of _ports, which a station lists anew as records are made
    std::optional<Recorder> _recorder;
    Args _args;
    std::string _fw_version;
    bool _interrupted = false;
};

}  // namespace kelo2
