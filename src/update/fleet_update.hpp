#pragma once

#include "output/output.hpp"
#include "update/apps.hpp"
#include "update/interruption.hpp"
#include "update/recorder.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelo2 {

// How a run ended, over all of its instruments.
struct FleetOutcome {
    bool failed = false;       // an instrument failed or was interrupted
    bool differs = false;      // a comparison found a region other than its image
    bool interrupted = false;  // the user stopped the run with Ctrl-C (or a signal)
    bool record_lost = false;  // an instrument's record could not be written
    // A run on one instrument that an interrupt stopped: the exit status it
    // asks for (InterruptCatcher::exit_status, 130 for Ctrl-C); else 0.
    int interrupt_status = 0;
};

// Updates (or compares) the instruments of a run, one or several: the checks
// that need no instrument once, before any device is looked for or any port
// opened, then the dialogue with each instrument found.
//
// One instrument is updated on the caller's thread, its lines shown as they
// come, and its failure passes out to the caller. Ctrl-C (or SIGTERM, SIGHUP,
// the console window closed) stops it at its next read, write or second of a
// wait: nothing more is sent, its port is closed, and one line says where it
// stood and what to do (see interrupted_line); a second Ctrl-C ends the
// program at once.
//
// Several are updated at once, each on a thread of its own with its own
// connection and its output prefixed by its device ("[/dev/ttyUSB1] "). A
// failure ends that instrument's update alone; its trace is shown as soon as
// it ended. At the end a summary, one line per instrument in the order given:
//
//   /dev/ttyUSB0  2:53  updated
//   /dev/ttyUSB2  0:41  Error: Erase flash failed: b'...'
//
// Ctrl-C stops every update at its next read, write or second of a wait:
// nothing more is sent, each port is closed, and the summary says
// "interrupted".
class FleetUpdate {
public:
    // The devices of the run's instruments, looked for once the checks have
    // passed; fails when there are none.
    using FindDevices = std::function<std::vector<std::string>()>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // apps does the checks and each instrument's dialogue. stop, when given,
    // stops the updates of several instruments like Ctrl-C (the tests' seam);
    // now gives each one's time.
    FleetUpdate(Output& output, Apps& apps, FindDevices find_devices, Apps::StopCheck stop = {},
                Now now = &std::chrono::steady_clock::now);

    // From now on each instrument's record goes to recorder when its run
    // ends, however it ends. A record that cannot be written is shown as a
    // line "Error: {message}" of the run's own, and the run goes on.
    void record_to(Recorder& recorder) { _recorder = &recorder; }

    FleetOutcome update(bool verify);
    FleetOutcome compare();

    // How one instrument's work among several ended.
    enum class Verdict { updated, matches, differs, failed, interrupted };
    struct Result {
        std::string device;
        Verdict verdict = Verdict::failed;
        std::string message;  // a failure's
        std::chrono::steady_clock::duration time{};
        bool record_lost = false;
        std::optional<Interruption> interruption;  // an interrupted one's
    };

    // For a station, which starts each instrument's update as the instrument
    // comes: the checks that need no instrument, once (Apps::check_for_update),
    // then update_one for each instrument, on a thread of the caller's. It
    // updates the instrument on device as an update of several does, its lines
    // prefixed, its failure caught and its trace shown, stopped ending it like
    // Ctrl-C; scans are what the checks gave. Safe from several threads at once.
    std::vector<ImageScan> check_for_update();
    Result update_one(const std::string& device, const std::vector<ImageScan>& scans, bool verify,
                      const Apps::StopCheck& stopped);
    // A line of the run's own, written whole among the instruments' lines and
    // shown at once. Safe from any thread.
    void line(const std::string& text);

private:
    // One instrument's work: gives its verdict, or fails; fills its record as
    // it goes.
    using Work = std::function<Verdict(Output& output, const std::string& device,
                                       InstrumentRecord& record, const Apps::StopCheck& stopped)>;

    // An instrument's update with scans, which must outlive it.
    Work _update_work(const std::vector<ImageScan>& scans, bool verify);
    static RecordResult _record_result(Verdict verdict);
    // The work on every device found, alone or together; the outcome over
    // all of them.
    FleetOutcome _run(const Work& work);
    void _run_alone(Result& result, const Work& work, const Apps::StopCheck& stopped);
    void _run_together(std::vector<Result>& results, const Work& work);
    // Every instrument's work among several, a fleet's or a station's, runs
    // and ends here.
    void _run_one(Result& result, const Work& work, const Apps::StopCheck& stopped);
    void _summarize(const std::vector<Result>& results);
    // Ends result as interrupted, with what its record tells.
    void _interrupted(Result& result, const InstrumentRecord& record) const;
    // The record of the run on device, begun now.
    InstrumentRecord _begin_record(const std::string& device) const;
    // Hands the record of an instrument's run that ended as result says to
    // the recorder, when there is one.
    void _end_record(InstrumentRecord& record, Result& result);

    Output& _output;
    Apps& _apps;
    FindDevices _find_devices;
    Apps::StopCheck _stop;
    Now _now;
    std::mutex _lock;  // of the shared output
    Recorder* _recorder = nullptr;
    bool _comparing = false;  // the run compares, writing nothing
};

}  // namespace kelo2
