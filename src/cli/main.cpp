#include "cli/main.hpp"

#include "update/apps.hpp"
#include "os/console.hpp"
#include "serial/device_discovery.hpp"
#include "os/executable_dir.hpp"
#include "update/fleet_update.hpp"
#include "os/text_file.hpp"

#include <re2/re2.h>

#include <filesystem>
#include <utility>

namespace kelo2 {

namespace {

// Whether this is the packaged executable, which clears the screen first and
// finds its data beside itself.
constexpr bool packaged = KELO2_PACKAGED != 0;

std::filesystem::path data_dir_value;

}  // namespace

void init_data_dir() {
    std::filesystem::path base;
    if constexpr (packaged) {
        clear_screen();
        base = executable_dir();
    } else {
        base = std::filesystem::current_path();
    }
    data_dir_value = base / binary_dir;
}

const std::filesystem::path& data_dir() { return data_dir_value; }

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

Main::Main(Output& output, std::vector<std::string> args, const Binaries& binaries,
           std::string version_file, Apps::ConnectionFactory connect,
           PortListing::PortLister list_ports)
    : _output(output),
      _cli_args(std::move(args)),
      _binaries(binaries),
      _version_file(std::move(version_file)),
      _connect(std::move(connect)),
      _list_ports(std::move(list_ports)) {}

int Main::run() {
    _parse_args();
    if (_args.list_ports != 0) {
        PortListing(_output, _list_ports).show();
        return 0;
    }
    if (_args.progress != 0) {
        _output.show_progress();
    }
    _extract_version();
    if (_args.firmware_version != 0) {
        _output.line(_fw_version);
        return 0;
    }
    const int status = _args.compare != 0 ? _compare_firmware() : _update_firmware();
    if (_args.no_wait == 0 && !_interrupted) {
        _output.line("(Press Enter to close)");
        _output.flush();
        wait_for_user();
    }
    return status;
}

void Main::_parse_args() { _args = make_option_parser().parse(_cli_args); }

void Main::_extract_version() { _fw_version = version(read_text_file(data_dir() / _version_file)); }

int Main::_update_firmware() {
    _output.line("Updating KELO-II firmware...");
    const bool verify = _args.verify != 0;
    Apps apps = _apps();
    if (!_several()) {
        apps.update(verify);
    } else if (_ended(_fleet(apps).update(verify)).failed) {
        return 1;
    }
    _output.line(verify ? "Update finished, every image verified" : "Update finished");
    return 0;
}

Apps Main::_apps() {
    const Pace pace = _args.fast != 0 ? Pace::fast : Pace::steady;
    return Apps(_output, _binaries, data_dir(), _fw_version, _args.verbose, pace, _args.port,
                _connect);
}

int Main::_compare_firmware() {
    _output.line("Comparing KELO-II firmware...");
    Apps apps = _apps();
    const FleetOutcome outcome =
        _several() ? _ended(_fleet(apps).compare()) : FleetOutcome{false, !apps.compare(), false};
    if (outcome.failed) {
        return 1;
    }
    _output.line("Comparison finished");
    return outcome.differs ? differs_status : 0;
}

bool Main::_several() const { return _args.all != 0 || _args.ports.size() > 1; }

FleetUpdate Main::_fleet(Apps& apps) {
    return FleetUpdate(_output, apps, [this] {
        return _args.all != 0 ? select_serial_devices(_list_ports()) : _args.ports;
    });
}

FleetOutcome Main::_ended(FleetOutcome outcome) {
    _interrupted = outcome.interrupted;
    return outcome;
}

}  // namespace kelo2
