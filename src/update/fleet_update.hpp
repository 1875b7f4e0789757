#pragma once

#include "update/apps.hpp"
#include "output/output.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelo2 {

// How a run on several instruments ended, over all of them.
struct FleetOutcome {
    bool failed = false;       // an instrument failed or was interrupted
    bool differs = false;      // a comparison found a region other than its image
    bool interrupted = false;  // the user stopped the run with Ctrl-C
};

// Updates (or compares) several instruments at once: the checks that need
// no instrument once, before any port is opened, then one update per
// device, each on a thread of its own with its own connection and its
// output prefixed by its device ("[/dev/ttyUSB1] "). A failure ends that
// instrument's update alone; its trace is shown as soon as it ended. At the
// end a summary, one line per instrument in the order given:
//
//   /dev/ttyUSB0  2:53  updated
//   /dev/ttyUSB2  0:41  Error: Erase flash failed: b'...'
//
// Ctrl-C stops every update at its next read, write or second of a wait:
// nothing more is sent, each port is closed, and the summary says
// "interrupted". With one device the run is exactly the single update:
// no prefix, no summary, a failure passes out to the caller.
class FleetUpdate {
public:
    // The devices to update, found once the checks have passed.
    using FindDevices = std::function<std::vector<std::string>()>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // apps does the checks and each instrument's dialogue. stop, when given,
    // stops the updates like Ctrl-C (the tests' seam); now gives each
    // instrument's time.
    FleetUpdate(Output& output, Apps& apps, FindDevices find_devices, Apps::StopCheck stop = {},
                Now now = &std::chrono::steady_clock::now);

    FleetOutcome update(bool verify);
    FleetOutcome compare();

private:
    enum class Verdict { updated, matches, differs, failed, interrupted };
    struct Result {
        std::string device;
        Verdict verdict = Verdict::failed;
        std::string message;  // a failure's
        std::chrono::steady_clock::duration time{};
    };
    // One instrument's work: gives its verdict, or fails.
    using Work = std::function<Verdict(Output& output, const std::string& device,
                                       const Apps::StopCheck& stopped)>;

    FleetOutcome _run(const std::vector<std::string>& devices, const Work& work);
    void _run_one(Result& result, const Work& work, const Apps::StopCheck& stopped);
    void _summarize(const std::vector<Result>& results);

    Output& _output;
    Apps& _apps;
    FindDevices _find_devices;
    Apps::StopCheck _stop;
    Now _now;
    std::mutex _lock;  // of the shared output
};

}  // namespace kelo2
