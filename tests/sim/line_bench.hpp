#pragma once

// The simulated instrument on its serial line (SerialLine), on a virtual
// clock, with a host whose port rate the test sets and which reads
// everything at once.

#include "host_rate.hpp"
#include "serial_line.hpp"
#include "sim/sim_bench.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo2sim {

// A host's port at the rate the test sets.
class HostRateDouble : public HostRate {
public:
    explicit HostRateDouble(unsigned baud) : _baud(baud) {}
    unsigned baud() const override { return _baud; }
    void set(unsigned baud) { _baud = baud; }

private:
    unsigned _baud;
};

class LineBench {
public:
    using Nanos = std::chrono::nanoseconds;

    explicit LineBench(LineSettings settings = {}, InstrumentFaults faults = {},
                       std::uint64_t uart_clock = default_uart_clock)
        : bench(std::move(faults), default_environment(), {}, uart_clock, _logger()),
          line(bench.instrument, host, settings, _logger()) {}
    LineBench(const LineBench&) = delete;
    LineBench& operator=(const LineBench&) = delete;

    // What the host writes; it crosses as the line allows from now on.
    void send(std::string_view bytes) {
        line.from_host(bytes);
        _run();
    }

    // Lets time pass, stopping wherever the line has something to do.
    void run_for(Nanos duration) {
        const Nanos until = now + duration;
        for (int steps = 0; steps < 1'000'000; ++steps) {
            const Nanos wake = line.wake(now);
            if (wake > until)
                break;
            now = std::max(now, wake);
            _run();
        }
        now = until;
        _run();
    }

    // Runs until the host has received text, at most for limit; how long it took.
    Nanos run_until(std::string_view text, Nanos limit = std::chrono::seconds(10)) {
        const Nanos start = now;
        for (int steps = 0; steps < 1'000'000 && now - start <= limit; ++steps) {
            if (_received.find(text) != std::string::npos)
                return now - start;
            now = std::max(now, std::min(line.wake(now), start + limit));
            _run();
        }
        if (_received.find(text) == std::string::npos)
            ADD_FAILURE() << "the host did not receive \"" << text << "\" but \"" << _received
                          << "\"";
        return now - start;
    }

    // What the host received since it last asked.
    Bytes received() { return std::exchange(_received, {}); }

    // Restarts the application into the console through the line.
    void to_console() {
        send("syst:rest\r\n");
        run_for(std::chrono::seconds(1));
        send("stop\r\n");
        run_for(std::chrono::seconds(1));
        send("stop");
        run_until("=> ");
        received();
        ASSERT_EQ(bench.instrument.stage(), Instrument::Stage::console);
    }

    std::vector<std::string> log;
    Bench bench;
    HostRateDouble host{921600};
    SerialLine line;
    Nanos now{0};

private:
    Log _logger() {
        return [this](std::string_view text) { log.emplace_back(text); };
    }
    void _run() {
        line.run(now, [this](std::string_view bytes) {
            _received += bytes;
            return bytes.size();
        });
    }

    Bytes _received;
};

}  // namespace kelo2sim
