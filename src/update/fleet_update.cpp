#include "update/fleet_update.hpp"

#include "base/debug.hpp"
#include "base/duration_text.hpp"
#include "os/interrupt_catcher.hpp"
#include "output/prefixed_output.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace kelo2 {

// Verdict has no skipped: Recorder::end derives that from the images. failed leaves the switch and
// takes the return below it.
RecordResult FleetUpdate::_record_result(Verdict verdict) {
    switch (verdict) {
        case Verdict::updated:
            return RecordResult::updated;
        case Verdict::matches:
            return RecordResult::matches;
        case Verdict::differs:
            return RecordResult::differs;
        case Verdict::interrupted:
            return RecordResult::interrupted;
        case Verdict::failed:
            break;
    }
    return RecordResult::failed;
}

FleetUpdate::FleetUpdate(Output& output, Apps& apps, FindDevices find_devices, Apps::StopCheck stop,
                         Now now)
    : _output(output),
      _apps(apps),
      _find_devices(std::move(find_devices)),
      _stop(std::move(stop)),
      _now(std::move(now)) {}

FleetOutcome FleetUpdate::update(bool verify) {
    // The scans must stay alive for the whole run: the work holds them by reference, and _run
    // returns only once every instrument has ended.
    const std::vector<ImageScan> scans = _apps.check_for_update();
    return _run(_update_work(scans, verify));
}

FleetOutcome FleetUpdate::compare() {
    _comparing = true;
    const std::vector<ImageScan> scans = _apps.check_for_compare();
    return _run([&](Output& output, const std::string& device, InstrumentRecord& record,
                    const Apps::StopCheck& stopped) {
        return _apps.compare_device(output, device, scans, record, stopped) ? Verdict::matches
                                                                            : Verdict::differs;
    });
}

std::vector<ImageScan> FleetUpdate::check_for_update() { return _apps.check_for_update(); }

// Only the caller's stopped is asked here; _stop and Ctrl-C come in through _run_together alone.
FleetUpdate::Result FleetUpdate::update_one(const std::string& device,
                                            const std::vector<ImageScan>& scans, bool verify,
                                            const Apps::StopCheck& stopped) {
    Result result;
    result.device = device;
    _run_one(result, _update_work(scans, verify), stopped);
    return result;
}

void FleetUpdate::line(const std::string& text) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.line(text);
    _output.flush();
}

FleetUpdate::Work FleetUpdate::_update_work(const std::vector<ImageScan>& scans, bool verify) {
    return [this, &scans, verify](Output& output, const std::string& device,
                                  InstrumentRecord& record, const Apps::StopCheck& stopped) {
        // update_device gives no value: returning at all means success, and a failure leaves as an
        // exception for the runner to turn into a verdict.
        _apps.update_device(output, device, scans, verify, record, stopped);
        return Verdict::updated;
    };
}

FleetOutcome FleetUpdate::_run(const Work& work) {
    const std::vector<std::string> devices = _find_devices();
    std::vector<Result> results(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        results[i].device = devices[i];
    }
    FleetOutcome outcome;
    if (results.size() == 1) {
        const InterruptCatcher interrupts;
        _run_alone(results.front(), work,
                   [&] { return interrupts.caught() || (_stop && _stop()); });
        if (results.front().verdict == Verdict::interrupted) {
            outcome.interrupt_status = interrupts.exit_status();
        }
    } else {
        _run_together(results, work);
    }

    for (const Result& result : results) {
        outcome.failed = outcome.failed || result.verdict == Verdict::failed ||
                         result.verdict == Verdict::interrupted;
        outcome.differs = outcome.differs || result.verdict == Verdict::differs;
        outcome.interrupted = outcome.interrupted || result.verdict == Verdict::interrupted;
        outcome.record_lost = outcome.record_lost || result.record_lost;
    }
    return outcome;
}

// A failure is recorded on its way out to the caller; an interruption ends
// the run with its line, while the catcher still holds the program's end.
void FleetUpdate::_run_alone(Result& result, const Work& work, const Apps::StopCheck& stopped) {
    InstrumentRecord record = _begin_record(result.device);
    try {
        result.verdict = work(_output, result.device, record, stopped);
    } catch (const Interrupted&) {
        _interrupted(result, record);
        _output.line(interrupted_line(*result.interruption));
        _output.flush();
    } catch (const std::exception& failure) {
        result.verdict = Verdict::failed;
        result.message = failure.what();
        _end_record(record, result);
        throw;
    }
    _end_record(record, result);
}

void FleetUpdate::_run_together(std::vector<Result>& results, const Work& work) {
    // Declared before the threads and destroyed after they are joined, because they ask it through
    // stopped. _stop, too, may be asked from several threads at once.
    const InterruptCatcher interrupts;
    const Apps::StopCheck stopped = [&] { return interrupts.caught() || (_stop && _stop()); };

    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // i is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] { _run_one(results[i], work, stopped); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    _summarize(results);
}

// A failure's trace is rendered in the catching thread, where its calls are,
// from this function down.
void FleetUpdate::_run_one(Result& result, const Work& work, const Apps::StopCheck& stopped) {
    PrefixedOutput output(_output, _lock, "[" + result.device + "] ");
    const auto start = _now();
    InstrumentRecord record = _begin_record(result.device);
    try {
        result.verdict = work(output, result.device, record, stopped);
    } catch (const Interrupted&) {
        _interrupted(result, record);
    } catch (const std::exception& failure) {
        result.verdict = Verdict::failed;
        result.message = failure.what();
        output.failure(full_stack("kelo2::FleetUpdate::_run_one"), result.message);
        if (const std::string hint = hint_of(failure); !hint.empty()) {
            output.line(hint);
        }
    }
    result.time = _now() - start;
    _end_record(record, result);
}

void FleetUpdate::_interrupted(Result& result, const InstrumentRecord& record) const {
    result.verdict = Verdict::interrupted;
    result.interruption = interruption_of(record, _comparing);
}

// Without a recorder the work still gets a record to fill, which _end_record then drops.
InstrumentRecord FleetUpdate::_begin_record(const std::string& device) const {
    return _recorder != nullptr ? _recorder->begin(device) : InstrumentRecord{};
}

// The one failure that ends nothing: the update itself is done.
void FleetUpdate::_end_record(InstrumentRecord& record, Result& result) {
    if (_recorder == nullptr) {
        return;
    }
    std::optional<std::string> message;
    if (result.verdict == Verdict::failed) {
        message = result.message;
    }
    try {
        _recorder->end(record, _record_result(result.verdict), message);
    } catch (const std::exception& failure) {
        result.record_lost = true;
        // Other instruments may be writing at this moment. _lock is not recursive, so the caller
        // must not hold it.
        const std::lock_guard lock(_lock);
        _output.line(std::string("Error: ") + failure.what());
    }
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
                verdict = interrupted_verdict(result.device, *result.interruption);
                break;
        }
        _output.line(fmt::format("{:<{}}  {:>4}  {}", result.device, width,
                                 duration_text(result.time), verdict));
    }
}

}  // namespace kelo2
