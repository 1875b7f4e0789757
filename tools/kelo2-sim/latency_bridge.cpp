/*
 * Bytes pass from _held, where they wait for a full packet or the timer, to _released, which
 * take() empties.
 */
#include "latency_bridge.hpp"

#include <algorithm>

namespace kelo2sim {

LatencyBridge::LatencyBridge(Nanos latency) : _latency(latency) {}

void LatencyBridge::put(std::string_view bytes, Nanos now) {
    // Overdue bytes go first; otherwise new ones could leave with them without waiting.
    _release_due(now);
    while (!bytes.empty()) {
        if (_held.empty())
            _held_since = now;
        // With 60 bytes held and 10 arriving, 2 fill the packet and the other 8 start a new wait.
        const std::size_t n = std::min(bytes.size(), packet_size - _held.size());
        _held.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (_held.size() == packet_size) {
            _released += _held;
            _held.clear();
        }
    }
}

Bytes LatencyBridge::take(Nanos now) {
    _release_due(now);
    Bytes taken;
    taken.swap(_released);
    return taken;
}

std::optional<LatencyBridge::Nanos> LatencyBridge::deadline() const {
    if (_held.empty())
        return std::nullopt;
    return _held_since + _latency;
}

void LatencyBridge::_release_due(Nanos now) {
    if (!_held.empty() && now >= _held_since + _latency) {
        _released += _held;
        _held.clear();
    }
}

}  // namespace kelo2sim
