#include "cli/main.hpp"

#include "base/program_version.hpp"
#include "cli/device_choice.hpp"
#include "cli/watched_ports.hpp"
#include "os/clock.hpp"
#include "os/console.hpp"
#include "os/executable_path.hpp"
#include "os/text_file.hpp"
#include "serial/device_discovery.hpp"
#include "update/station.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace kelo2 {

namespace {

// Whether this is the packaged executable, which clears the screen first and
// finds its data beside itself.
constexpr bool packaged = KELO2_PACKAGED != 0;

// Empty until init_data_dir fills it, so data_dir gives an empty path before that.
std::filesystem::path data_dir_value;

}  // namespace

void init_data_dir() {
    std::filesystem::path base;
    if constexpr (packaged) {
        clear_screen();
        base = executable_path().parent_path();
    } else {
        base = std::filesystem::current_path();
    }
    data_dir_value = base / binary_dir;
}

const std::filesystem::path& data_dir() { return data_dir_value; }

// Each definition may stand anywhere in contents. With KELO2_PL_VERSION "1.4" and KELO2_FW_VERSION
// "2.0" the result is 1.4-2.0; an empty pair of quotes does not match and gives "unknown".
std::string version(const std::string& contents) {
    static const RE2 firmware_definition(R"re(#define KELO2_FW_VERSION "([^"]+)")re");
    static const RE2 plogic_definition(R"re(#define KELO2_PL_VERSION "([^"]+)")re");

    std::string firmware;
    if (!RE2::PartialMatch(contents, firmware_definition, &firmware))
        return "unknown";
    std::string plogic;
    if (!RE2::PartialMatch(contents, plogic_definition, &plogic))
        return "unknown";
    return plogic + "-" + firmware;
}

int show_exit_request(const ExitRequest& request, std::ostream& out, std::ostream& err) {
    (request.status() == 0 ? out : err) << request.text() << std::flush;
    return request.status();
}

Main::Main(Output& output, const Binaries& binaries, MainSettings settings)
    : _output(output),
      _binaries(binaries),
      _cli_args(std::move(settings.args)),
      _data_dir(std::move(settings.data_dir)),
      _version_file(std::move(settings.version_file)),
      _connect(std::move(settings.connect)),
      _list_ports(std::move(settings.list_ports)),
      _clock(std::move(settings.clock)),
      _wait_for_user(std::move(settings.wait_for_user)) {}

int Main::run() {
    _parse_args();
    if (_args.program_version != 0) {
        _output.line(fmt::format("update-firmware {}", program_version));
        return 0;
    }
    if (_args.list_ports != 0) {
        PortListing(_output, _list_ports).show();
        return 0;
    }
    if (_args.progress != 0) {
        _output.show_progress();
    }
    // Comes before the branches below because -V prints _fw_version and _apps hands it on.
    _extract_version();
    if (_args.firmware_version != 0) {
        _output.line(_fw_version);
        return 0;
    }
    if (_args.watch != 0) {
        return _watch_for_instruments();
    }
    // When either call throws, the wait below is skipped and the exception leaves run. Otherwise
    // _ended has set _interrupted by the time it is tested.
    const int status = _args.compare != 0 ? _compare_firmware() : _update_firmware();
    if (_args.no_wait == 0 && !_interrupted) {
        _output.line("(Press Enter to close)");
        _output.flush();
        _wait_for_user();
    }
    return status;
}

void Main::_parse_args() { _args = make_option_parser().parse(_cli_args); }

void Main::_extract_version() { _fw_version = version(read_text_file(_data_dir / _version_file)); }

int Main::_update_firmware() {
    _output.line("Updating KELO-II firmware...");
    const bool verify = _args.verify != 0;
    Apps apps = _apps();
    FleetUpdate fleet = _fleet(apps);
    _keep_records(fleet);
    const FleetOutcome outcome = _ended(fleet.update(verify));
    if (outcome.interrupt_status != 0) {
        return outcome.interrupt_status;
    }
    if (outcome.failed) {
        return 1;
    }
    _output.line(verify ? "Update finished, every image verified" : "Update finished");
    return outcome.record_lost ? 1 : 0;
}

int Main::_compare_firmware() {
    _output.line("Comparing KELO-II firmware...");
    Apps apps = _apps();
    FleetUpdate fleet = _fleet(apps);
    _keep_records(fleet);
    const FleetOutcome outcome = _ended(fleet.compare());
    if (outcome.interrupt_status != 0) {
        return outcome.interrupt_status;
    }
    if (outcome.failed) {
        return 1;
    }
    _output.line("Comparison finished");
    if (outcome.record_lost) {
        return 1;
    }
    return outcome.differs ? differs_status : 0;
}

int Main::_watch_for_instruments() {
    _output.line("Updating KELO-II firmware...");
    Apps apps = _apps();
    FleetUpdate fleet = _fleet(apps);
    _keep_records(fleet);
    const std::unique_ptr<Clock> clock = make_system_clock();
    // Each look also gives the records their instruments' serial numbers.
    const auto look = [this] {
        // Listed before the lock is taken, so that a record looking up a serial number is held up
        // only while _ports is replaced.
        std::vector<PortInfo> ports = watched_ports(_args, _list_ports);
        const std::lock_guard hold(_ports_lock);
        _ports = ports;
        return ports;
    };
    Station station(fleet, look, watched_text(_args), *clock);
    // Not passed through _ended, since run returns from a watch without testing _interrupted.
    const FleetOutcome outcome = station.update(_args.verify != 0);
    return outcome.failed || outcome.record_lost ? 1 : 0;
}

Apps Main::_apps() {
    return Apps(_output, _binaries,
                {.data_dir = _data_dir,
                 .version_file = _version_file,
                 .fw_version = _fw_version,
                 .verbosity = _args.verbose,
                 .pace = _args.fast != 0 ? Pace::fast : Pace::steady,
                 .transfer_baud = transfer_baud(_args),
                 .only_changed = _args.only_changed != 0,
                 .compress = _args.compress != 0,
                 .recover = _args.recover != 0,
                 .connect = _connect});
}

FleetUpdate Main::_fleet(Apps& apps) {
    // The ports are not listed here but when fleet calls back for its devices.
    return FleetUpdate(_output, apps, [this] { return _devices(); });
}

// The ports are listed once at most.
std::vector<std::string> Main::_devices() {
    bool listed = false;
    const PortListing::PortLister list = [this, &listed] {
        listed = true;
        _ports = _list_ports();
        return _ports;
    };
    std::vector<std::string> devices = chosen_devices(_args, list);
    // With -p, chosen_devices returns the names without calling list, so listed is still false and
    // _ports is not filled. The records need the listing for their serial numbers, hence this call
    // for its side effect alone.
    if (_args.record && !listed) {
        list();
    }
    return devices;
}

void Main::_keep_records(FleetUpdate& fleet) {
    if (!_args.record) {
        return;
    }
    // Held in a member so that it outlives the caller's local fleet, which is given a reference to
    // it.
    _recorder.emplace(
        *_args.record,
        [this](const std::string& device) {
            // Runs when a record asks, so it sees the latest listing; the lock keeps a watch from
            // replacing _ports during the search.
            const std::lock_guard hold(_ports_lock);
            return usb_serial_number(_ports, device);
        },
        *_clock);
    fleet.record_to(*_recorder);
}

FleetOutcome Main::_ended(FleetOutcome outcome) {
    _interrupted = outcome.interrupted;
    return outcome;
}

}  // namespace kelo2
