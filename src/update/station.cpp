#include "update/station.hpp"

#include "base/duration_text.hpp"
#include "os/interrupt_catcher.hpp"
#include "serial/device_discovery.hpp"
#include "serial/serial_device.hpp"
#include "update/interruption.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace kelo2 {

namespace {

// The wait between two looks for instruments.
constexpr double look_interval_s = 0.5;

}  // namespace

Station::Station(FleetUpdate& fleet, Look look, std::string watched, Clock& clock,
                 Interrupts interrupts)
    : _fleet(fleet),
      _look_for_instruments(std::move(look)),
      _watched(std::move(watched)),
      _clock(clock),
      _interrupts(std::move(interrupts)) {}

// The first Ctrl-C (or SIGTERM, SIGHUP) ends the looks, the second stops the
// updates under way, as does a failure of the station itself, which then
// passes out once every update has ended. The catcher notes both; the third
// ends the program.
FleetOutcome Station::update(bool verify) {
    const std::vector<ImageScan> scans = _fleet.check_for_update();
    const InterruptCatcher catcher(2);
    std::atomic<bool> ending{false};
    const Interrupts interrupts = [&] {
        return catcher.count() + (_interrupts ? _interrupts() : 0);
    };
    const Apps::StopCheck stopped = [&] { return ending.load() || interrupts() >= 2; };
    try {
        _fleet.line(fmt::format("Watching for instruments ({}); Ctrl-C ends", _watched));
        while (interrupts() == 0) {
            _collect(false, true);
            _look(scans, verify, stopped, interrupts);
            _clock.sleep(look_interval_s);
        }
        _let_finish(interrupts, catcher.cause());
    } catch (...) {
        ending = true;
        for (const std::unique_ptr<Job>& job : _jobs) {
            job->thread.join();
        }
        throw;
    }
    _collect(true, false);
    _show_tally();
    return {.failed = _failed + _interrupted > 0,
            .interrupted = _interrupted > 0,
            .record_lost = _record_lost};
}

void Station::_let_finish(const Interrupts& interrupts, const std::string& cause) {
    const auto running = static_cast<std::size_t>(std::count_if(
        _jobs.begin(), _jobs.end(), [](const std::unique_ptr<Job>& job) { return !job->ended; }));
    if (running == 0 || interrupts() >= 2) {
        return;
    }
    _fleet.line(running == 1 ? fmt::format("{0}: no new instruments; waiting for the update "
                                           "under way to finish ({0} again interrupts it)",
                                           cause)
                             : fmt::format("{0}: no new instruments; waiting for the {1} updates "
                                           "under way to finish ({0} again interrupts them)",
                                           cause, running));
    // Once stopped, the updates end within a second of their own; the
    // final collection waits for them.
    while (!_jobs.empty() && interrupts() < 2) {
        _collect(false, false);
        _clock.sleep(look_interval_s);
    }
}

// Each job is joined before it is erased, because destroying a thread that is still joinable ends
// the program. With all set, jobs are waited for in the order they started, so a slow early one
// holds back the reports of later ones.
void Station::_collect(bool all, bool tally) {
    for (auto job = _jobs.begin(); job != _jobs.end();) {
        if (!all && !(*job)->ended) {
            ++job;
            continue;
        }
        (*job)->thread.join();
        _report((*job)->result);
        if (tally) {
            _show_tally();
        }
        job = _jobs.erase(job);
    }
}

// A failed look changes nothing: what it would have found stays as before.
void Station::_look(const std::vector<ImageScan>& scans, bool verify,
                    const Apps::StopCheck& stopped, const Interrupts& interrupts) {
    std::vector<PortInfo> ports;
    try {
        ports = _look_for_instruments();
    } catch (const std::exception& failure) {
        if (_look_failure != failure.what()) {
            _look_failure = failure.what();
            _fleet.line("Error: " + _look_failure);
        }
        return;
    }
    _look_failure.clear();
    if (interrupts() > 0) {
        return;
    }

    std::set<std::string> present;
    for (const PortInfo& port : ports) {
        const std::string serial = serial_number(port);
        const std::string key = serial.empty() ? "port " + port.device : "serial " + serial;
        if (!present.insert(key).second) {
            continue;
        }
        if (!_present.contains(key)) {
            _due.insert(key);
        }
        if (_due.contains(key) && !_running(key)) {
            _due.erase(key);
            // Another name of a port that an update under way holds (a link
            // to it, or the port listed without its serial number) is that
            // instrument: never opened twice, nor updated again.
            if (!_holds(port.device)) {
                _start(port, key, scans, verify, stopped);
            }
        }
    }
    std::erase_if(_due, [&present](const std::string& key) { return !present.contains(key); });
    _present = std::move(present);
}

void Station::_start(const PortInfo& port, const std::string& key,
                     const std::vector<ImageScan>& scans, bool verify,
                     const Apps::StopCheck& stopped) {
    const std::string serial = serial_number(port);
    _fleet.line(serial.empty() ? port.device + ": instrument found, updating"
                               : fmt::format("{}: instrument found (serial {}), updating",
                                             port.device, serial));
    _jobs.push_back(std::make_unique<Job>());
    Job& job = *_jobs.back();
    job.key = key;
    job.device = device_identity(port.device);
    job.thread = std::thread([this, &job, device = port.device, &scans, verify, &stopped] {
        job.result = _fleet.update_one(device, scans, verify, stopped);
        job.ended = true;
    });
}

bool Station::_running(const std::string& key) const {
    return std::any_of(_jobs.begin(), _jobs.end(),
                       [&key](const std::unique_ptr<Job>& job) { return job->key == key; });
}

bool Station::_holds(const std::string& device) const {
    const std::string identity = device_identity(device);
    return std::any_of(_jobs.begin(), _jobs.end(), [&identity](const std::unique_ptr<Job>& job) {
        return job->device == identity;
    });
}

void Station::_report(const FleetUpdate::Result& result) {
    using Verdict = FleetUpdate::Verdict;
    _record_lost = _record_lost || result.record_lost;
    if (result.verdict == Verdict::interrupted) {
        ++_interrupted;
        _fleet.line(interrupted_report(result.device, *result.interruption));
    } else if (result.verdict == Verdict::failed) {
        ++_failed;
        _fleet.line(result.device + ": Error: " + result.message);
    } else {
        ++_updated;
        _fleet.line(result.device + ": updated in " + duration_text(result.time));
    }
}

void Station::_show_tally() {
    std::string tally = fmt::format("{} updated, {} failed", _updated, _failed);
    if (_interrupted > 0) {
        tally += fmt::format(
            ", {} interrupted (run update-firmware --recover for {} before switching it off)",
            _interrupted, _interrupted == 1 ? "it" : "each");
    }
    _fleet.line(tally);
}

}  // namespace kelo2
