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
// whose update still runs is never started twice, nor is a port that an
// update under way holds opened again under another name.
//
// The station's own lines:
//
//   Watching for instruments (0403:6014); Ctrl-C ends
//   /dev/ttyUSB0: instrument found (serial FT12AB34), updating
//   /dev/ttyUSB0: updated in 1:52           or  /dev/ttyUSB0: Error: {message}
//   1 updated, 0 failed
//
// or, for an update interrupted, where it stood and what to run for it (see
// interrupted_report), and the tally names --recover:
//
//   /dev/ttyUSB0: interrupted while erasing APU0's flash: the instrument's
//   firmware is incomplete; update it with update-firmware --recover -p
//   /dev/ttyUSB0 before switching it off
//   0 updated, 0 failed, 1 interrupted (run update-firmware --recover for it
//   before switching it off)
//
// A look that fails shows "Error: {message}" once while it keeps failing,
// and the station goes on looking. SIGTERM and SIGHUP (a service stopped, a
// terminal gone) go the way of Ctrl-C, and the line names them instead
// ("SIGTERM: no new instruments; ..."). The first Ctrl-C ends the looks: with no
// update under way the station ends at once with the tally; otherwise it
// says so in one line and lets the updates under way finish:
//
//   Ctrl-C: no new instruments; waiting for the 2 updates under way to finish
//   (Ctrl-C again interrupts them)
//
// A second Ctrl-C stops the updates still under way (each ends
// "interrupted"); a third ends the program at once.
class Station {
public:
    // The instruments present now, each with its device and hardware id;
    // may fail.
    using Look = std::function<std::vector<PortInfo>()>;
    // How many times the user has pressed Ctrl-C so far. Safe from any thread.
    using Interrupts = std::function<unsigned()>;

    // fleet runs each instrument's update and shows every line; watched
    // names what is looked for in the first line ("0403:6014"); clock makes
    // the waits between looks. interrupts, when given, counts Ctrl-Cs besides
    // the user's (the tests' seam).
    Station(FleetUpdate& fleet, Look look, std::string watched, Clock& clock,
            Interrupts interrupts = {});

    // The release's checks once (a failure passes out before any look), then
    // looks and updates until Ctrl-C, and lets the updates under way finish
    // unless Ctrl-C comes again. failed tells whether an instrument failed or
    // was interrupted; interrupted, whether an update was stopped.
    FleetOutcome update(bool verify);

private:
    // An instrument's update under way, or ended and not yet reported.
    struct Job {
        std::string key;     // the instrument's identity
        std::string device;  // its port's, whatever name it was found under
        std::thread thread;
        std::atomic<bool> ended{false};
        FleetUpdate::Result result;
    };

    // Reports each job that has ended (all of them, waiting for each, when
    // all is set); with tally, each report is followed by the tally.
    void _collect(bool all, bool tally);
    // After the first Ctrl-C: says how many updates are under way, and waits
    // for each to end, reporting it, while they run.
    // cause names the first interrupt ("Ctrl-C", "SIGTERM").
    void _let_finish(const Interrupts& interrupts, const std::string& cause);
    // Looks for instruments and starts the update of each that is due,
    // unless Ctrl-C came meanwhile.
    void _look(const std::vector<ImageScan>& scans, bool verify, const Apps::StopCheck& stopped,
               const Interrupts& interrupts);
    void _start(const PortInfo& port, const std::string& key, const std::vector<ImageScan>& scans,
                bool verify, const Apps::StopCheck& stopped);
    bool _running(const std::string& key) const;
    // Whether an update under way holds the port device names.
    bool _holds(const std::string& device) const;
    void _report(const FleetUpdate::Result& result);
    void _show_tally();

    FleetUpdate& _fleet;
    Look _look_for_instruments;
    std::string _watched;
    Clock& _clock;
    Interrupts _interrupts;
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
