#include "update/fleet_update.hpp"

#include "base/debug.hpp"
#include "os/interrupt_catcher.hpp"
#include "output/prefixed_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace kelo2 {

namespace {

// "m:ss", or "h:mm:ss" from an hour up, rounded to the second.
std::string elapsed(std::chrono::steady_clock::duration time) {
    const long long total = std::chrono::round<std::chrono::seconds>(time).count();
    if (total >= 3600) {
        return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
    }
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

}  // namespace

FleetUpdate::FleetUpdate(Output& output, Apps& apps, FindDevices find_devices, Apps::StopCheck stop,
                         Now now)
    : _output(output),
      _apps(apps),
      _find_devices(std::move(find_devices)),
      _stop(std::move(stop)),
      _now(std::move(now)) {}

FleetOutcome FleetUpdate::update(bool verify) {
    const std::vector<ImageScan> scans = _apps.check_for_update();
    const std::vector<std::string> devices = _find_devices();
    if (devices.size() == 1) {
        _apps.update_device(_output, devices.front(), scans, verify);
        return {};
    }
    return _run(devices,
                [&](Output& output, const std::string& device, const Apps::StopCheck& stopped) {
                    _apps.update_device(output, device, scans, verify, stopped);
                    return Verdict::updated;
                });
}

FleetOutcome FleetUpdate::compare() {
    const std::vector<ImageScan> scans = _apps.check_for_compare();
    const std::vector<std::string> devices = _find_devices();
    if (devices.size() == 1) {
        return {false, !_apps.compare_device(_output, devices.front(), scans), false};
    }
    return _run(devices,
                [&](Output& output, const std::string& device, const Apps::StopCheck& stopped) {
                    return _apps.compare_device(output, device, scans, stopped) ? Verdict::matches
                                                                                : Verdict::differs;
                });
}

FleetOutcome FleetUpdate::_run(const std::vector<std::string>& devices, const Work& work) {
    const InterruptCatcher interrupts;
    const Apps::StopCheck stopped = [&] { return interrupts.caught() || (_stop && _stop()); };

    std::vector<Result> results(devices.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        results[i].device = devices[i];
        threads.emplace_back([&, i] { _run_one(results[i], work, stopped); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    _summarize(results);
    FleetOutcome outcome;
    for (const Result& result : results) {
        outcome.failed = outcome.failed || result.verdict == Verdict::failed ||
                         result.verdict == Verdict::interrupted;
        outcome.differs = outcome.differs || result.verdict == Verdict::differs;
        outcome.interrupted = outcome.interrupted || result.verdict == Verdict::interrupted;
    }
    return outcome;
}

// A failure's trace is rendered in the catching thread, where its calls are,
// from this function down.
void FleetUpdate::_run_one(Result& result, const Work& work, const Apps::StopCheck& stopped) {
    PrefixedOutput output(_output, _lock, "[" + result.device + "] ");
    const auto start = _now();
    try {
        result.verdict = work(output, result.device, stopped);
    } catch (const Interrupted&) {
        result.verdict = Verdict::interrupted;
    } catch (const std::exception& failure) {
        result.verdict = Verdict::failed;
        result.message = failure.what();
        output.line(full_stack("kelo2::FleetUpdate::_run_one") + "\nError: " + result.message);
    }
    result.time = _now() - start;
}

void FleetUpdate::_summarize(const std::vector<Result>& results) {
    std::size_t width = 0;
    for (const Result& result : results) {
        width = std::max(width, result.device.size());
    }
    for (const Result& result : results) {
        std::string verdict;
        switch (result.verdict) {
            case Verdict::updated:
                verdict = "updated";
                break;
            case Verdict::matches:
                verdict = "matches the release";
                break;
            case Verdict::differs:
                verdict = "differs from the release";
                break;
            case Verdict::failed:
                verdict = "Error: " + result.message;
                break;
            case Verdict::interrupted:
                verdict = "interrupted";
                break;
        }
        _output.line(
            fmt::format("{:<{}}  {:>4}  {}", result.device, width, elapsed(result.time), verdict));
    }
}

}  // namespace kelo2
