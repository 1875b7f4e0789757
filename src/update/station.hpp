#pragma once

#include "os/clock.hpp"
#include "serial/serial_port.hpp"
#include "update/apps.hpp"
#include "update/fleet_update.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelo2 {

// A station where instruments are plugged in one after another: it keeps
// looking for instruments, twice a second, and updates each one that appears,
// on a thread of its own, as an update of several does (FleetUpdate's
// update_one: its lines prefixed by its device, a failure ending it alone).
//
// An instrument is told apart by its bridge's USB serial number, or by its
// port when the system gives none. It is updated once each time it is
// plugged in: one that stays after its update is not updated again; once it
// has been missing from a look, it is updated again when it comes back. One
// whose update still runs is never started twice.
//
// The station's own lines:
//
//   Watching for instruments (0403:6014); Ctrl-C ends
//   /dev/ttyUSB0: instrument found (serial FT12AB34), updating
//   /dev/ttyUSB0: updated in 1:52           or  /dev/ttyUSB0: Error: {message}
//   1 updated, 0 failed
//
// A look that fails shows "Error: {message}" once while it keeps failing,
// and the station goes on looking. Ctrl-C stops the updates under way (each
// ends "interrupted"), and the station ends with the tally.
class Station {
public:
    // The instruments present now, each with its device and hardware id;
    // may fail.
    using Look = std::function<std::vector<PortInfo>()>;

    // fleet runs each instrument's update and shows every line; watched
    // names what is looked for in the first line ("0403:6014"); clock makes
    // the waits between looks. stop, when given, stops the station like
    // Ctrl-C (the tests' seam).
    Station(FleetUpdate& fleet, Look look, std::string watched, Clock& clock,
            Apps::StopCheck stop = {});

    // The release's checks once (a failure passes out before any look), then
    // looks and updates until stopped. failed tells whether an instrument
    // failed or was interrupted; interrupted, whether an update was under way
    // when the station was stopped.
    FleetOutcome update(bool verify);

private:
    // An instrument's update under way, or ended and not yet reported.
    struct Job {
        std::string key;  // the instrument's identity
        std::thread thread;
        std::atomic<bool> ended{false};
        FleetUpdate::Result result;
    };

    // Reports each job that has ended (all of them, waiting for each, when
    // all is set); with tally, each report is followed by the tally.
    void _collect(bool all, bool tally);
    // Looks for instruments and starts the update of each that is due.
    void _look(const std::vector<ImageScan>& scans, bool verify, const Apps::StopCheck& stopped);
    void _start(const PortInfo& port, const std::string& key, const std::vector<ImageScan>& scans,
                bool verify, const Apps::StopCheck& stopped);
    bool _running(const std::string& key) const;
    void _report(const FleetUpdate::Result& result);
    void _show_tally();

    FleetUpdate& _fleet;
    Look _look_for_instruments;
    std::string _watched;
    Clock& _clock;
    Apps::StopCheck _stop;
    std::vector<std::unique_ptr<Job>> _jobs;
    std::set<std::string> _present;  // the instruments of the last look that worked
    std::set<std::string> _due;      // present ones that came while their last update ran
    std::string _look_failure;       // the failure shown, while looks keep failing
    unsigned _updated = 0;
    unsigned _failed = 0;
    unsigned _interrupted = 0;
    bool _record_lost = false;  // an instrument's record could not be written
};

}  // namespace kelo2
