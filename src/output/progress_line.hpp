#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelo2 {

// One image's transfer as one line of text, and when that line is worth
// drawing again:
//
//   APU0    524,288 / 1,081,416 bytes   48 %   87.4 kB/s  0:07 left
//
// The rate (1 kB = 1000 bytes) counts from the first report, which the sender
// makes as its first block goes out, so the wait for the receiver's request
// is no part of it; the time left is the bytes still to go at that rate,
// rounded up to a second. Until a rate is known they show as "--" and
// "--:--". The time comes from a function, for the tests a virtual one.
class ProgressLine {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    // The line is drawn again at most this often.
    static constexpr std::chrono::milliseconds redraw_interval{200};

    ProgressLine(std::string name, std::uint64_t size, Now now);

    // The bytes of the image acknowledged so far; more than its size (the
    // last block is padded) counts as its size.
    void report(std::uint64_t done);

    // Whether the line is due to be drawn: it never was, or the latest report
    // came redraw_interval or more after the last drawing.
    bool due() const;

    // The line as of the latest report, which counts as drawn at that time.
    std::string draw();

    // The line as of the latest report.
    std::string text() const;

private:
    std::string _name;
    std::uint64_t _size;
    Now _now;
    std::uint64_t _done = 0;
    TimePoint _latest;                       // of the latest report, or of the start
    std::optional<TimePoint> _first_report;  // where the rate starts
    std::optional<TimePoint> _drawn;
};

}  // namespace kelo2
