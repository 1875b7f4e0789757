/*
 * Keeps the time at which the line falls idle and lets bytes run ahead of it by the slack.
 */
#include "line_pacer.hpp"

#include <algorithm>

namespace kelo2sim {

LinePacer::LinePacer(unsigned baud) { set_baud(baud); }

void LinePacer::set_baud(unsigned baud) {
    // At 115200 baud a byte takes 86805 ns, so an idle line allows 23 bytes at once.
    _byte_time = std::chrono::nanoseconds(10'000'000'000LL / std::max(baud, 1u));
    // Below one byte time, allowance() would stay at zero.
    _slack = std::max<Nanos>(std::chrono::milliseconds(2), _byte_time);
}

std::size_t LinePacer::allowance(Nanos now) const {
    const Nanos start = std::max(_free_at, now);
    const Nanos room = now + _slack - start;
    return room < _byte_time ? 0 : static_cast<std::size_t>(room / _byte_time);
}

void LinePacer::sent(std::size_t n, Nanos now) {
    _free_at = std::max(_free_at, now) + _byte_time * static_cast<long long>(n);
}

LinePacer::Nanos LinePacer::next_free() const { return _free_at + _byte_time - _slack; }

}  // namespace kelo2sim
