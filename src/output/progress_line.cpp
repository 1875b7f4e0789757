/*
 * Tracks one transfer and renders its progress as text. A report stores the bytes done and the
 * time; due() and draw() work from that stored time and read no clock themselves, so after
 * construction only reports move it on.
 */
#include "output/progress_line.hpp"

#include "output/duration_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelo2 {

namespace {

// A count with its thousands grouped: 1,081,416.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Going from the right keeps the remaining positions valid: 1081416 gets commas at 4, then at
    // 1.
    for (auto at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

}  // namespace

ProgressLine::ProgressLine(std::string name, std::uint64_t size, Now now)
    : _name(std::move(name)), _size(size), _now(std::move(now)), _latest(_now()) {}

void ProgressLine::report(std::uint64_t done) {
    // The cap keeps the unsigned _size - _done in text() from wrapping.
    _done = std::min(done, _size);
    _latest = _now();
    if (!_first_report) {
        _first_report = _latest;
    }
}

bool ProgressLine::due() const { return !_drawn || _latest - *_drawn >= redraw_interval; }

std::string ProgressLine::draw() {
    _drawn = _latest;
    return text();
}

std::string ProgressLine::text() const {
    const std::string size = grouped(_size);
    const std::uint64_t percent = _size == 0 ? 100 : _done * 100 / _size;
    std::string rate = "--";
    std::string left = _done == _size ? duration_text(0) : "--:--";
    if (_first_report && _done > 0 && _latest > *_first_report) {
        const double seconds = std::chrono::duration<double>(_latest - *_first_report).count();
        const double done = static_cast<double>(_done);
        rate = fmt::format("{:.1f}", done / seconds / 1000);
        // With 1000 of 3000 bytes done 2 s after the first report, the rate is 0.5 kB/s and 2000 *
        // 2 / 1000 = 4 s are left. Rounding up keeps 0:00 for a finished transfer.
        left = duration_text(static_cast<std::uint64_t>(
            std::ceil(static_cast<double>(_size - _done) * seconds / done)));
    }
    return fmt::format("{}  {:>{}} / {} bytes  {:>3} %  {:>5} kB/s  {} left", _name, grouped(_done),
                       size.size(), size, percent, rate, left);
}

}  // namespace kelo2
