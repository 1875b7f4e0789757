#pragma once

// The test side of the instrument: a scripted serial port and a virtual clock
// that share one virtual time, so a one-second receive window costs no real
// time.

#include "os/clock.hpp"
#include "serial/serial_port.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kelo2 {

// Seconds since the test began, and the local time of day and the moment
// (in UTC) at which it began.
struct VirtualTime {
    double now = 0;
    std::chrono::seconds start_of_day{12 * 3600};
    std::chrono::system_clock::time_point utc_start =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours(11);
};

class VirtualClock : public Clock {
public:
    explicit VirtualClock(VirtualTime& time) : _time(time) {}

    std::chrono::seconds time_of_day() override {
        return _time.start_of_day +
               std::chrono::seconds(static_cast<long long>(std::floor(_time.now)));
    }
    void sleep(double seconds) override { _time.now += seconds; }
    double monotonic_s() override { return _time.now; }
    std::chrono::system_clock::time_point utc_now() override {
        return _time.utc_start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::duration<double>(_time.now));
    }

private:
    VirtualTime& _time;
};

// A port whose incoming bytes are scheduled at virtual times. A read of n
// bytes takes what has arrived by the end of its time limit and ends early,
// at the arrival of the n-th byte, when n arrive sooner.
class ScriptedPort : public Port {
public:
    explicit ScriptedPort(VirtualTime& time) : _time(time) {}

    // The instrument sends bytes delay seconds from now.
    void send_later(double delay, const Bytes& bytes) {
        const double at = _time.now + delay;
        auto pos = std::upper_bound(_pending.begin(), _pending.end(), at,
                                    [](double t, const Arrival& a) { return t < a.at; });
        // Inserted in one go, then given their bytes: the fuzz targets send
        // thousands of bytes a run.
        pos = _pending.insert(pos, bytes.size(), Arrival{at, '\0'});
        for (const char c : bytes) {
            (pos++)->byte = c;
        }
    }
    void send_now(const Bytes& bytes) { send_later(0, bytes); }

    Bytes read(std::size_t n, std::chrono::milliseconds timeout) override {
        count_read();
        return read_until(n, _time.now + std::chrono::duration<double>(timeout).count());
    }

    // Counts a read as it begins.
    void count_read() {
        ++reads;
        if (on_read) {
            on_read();
        }
    }

    // The bytes of a read that ends at deadline at the latest, uncounted.
    Bytes read_until(std::size_t n, double deadline) {
        double last = _time.now;
        std::size_t count = 0;
        auto end = _pending.begin();
        for (; count < n && end != _pending.end() && end->at <= deadline; ++end, ++count) {
            last = std::max(last, end->at);
        }
        Bytes out(count, '\0');
        std::transform(_pending.begin(), end, out.begin(), [](const Arrival& a) { return a.byte; });
        _pending.erase(_pending.begin(), end);
        bytes_read += count;
        _time.now = count == n ? last : deadline;
        return out;
    }

    std::size_t write(const Bytes& bytes) override {
        writes.push_back(bytes);
        write_times.push_back(_time.now);
        if (on_write) {
            on_write(bytes);
        }
        return bytes.size();
    }

    // Any rate is taken and reported as set.
    unsigned set_baud_rate(unsigned baud_rate) override {
        rates.push_back(baud_rate);
        return baud_rate;
    }

    void close() override { closed = true; }

    // Bytes not yet read, whether or not they have arrived.
    std::size_t pending() const { return _pending.size(); }

    // Called with each write, at the virtual time of the write: the place
    // where a scripted instrument answers.
    std::function<void(const Bytes&)> on_write;
    // Called as each read begins, at its virtual start time.
    std::function<void()> on_read;
    std::vector<Bytes> writes;
    std::vector<double> write_times;  // the virtual time of each write
    std::vector<unsigned> rates;      // every rate set, in order
    int reads = 0;
    std::size_t bytes_read = 0;  // by all reads together
    bool closed = false;

private:
    struct Arrival {
        double at;
        char byte;
    };
    VirtualTime& _time;
    std::deque<Arrival> _pending;
};

}  // namespace kelo2
