#include "serial_line.hpp"

#include "rate_mismatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace kelo2sim {
namespace {

using Nanos = SerialLine::Nanos;

// How many of queued bytes may cross now.
std::size_t passable(const std::optional<LinePacer>& pacer, std::size_t queued, Nanos now) {
    return pacer ? std::min(pacer->allowance(now), queued) : queued;
}

}  // namespace

SerialLine::SerialLine(Instrument& instrument, const HostRate& host, const LineSettings& settings,
                       Log log)
    : _instrument(instrument),
      _host(host),
      _wire_baud(settings.wire_baud),
      _log(std::move(log)),
      _uart(instrument.uart()) {
    // Both pacers exist exactly when _wire_baud is set; _follow() dereferences them on that
    // condition.
    if (_wire_baud) {
        _in_pacer.emplace(*_wire_baud);
        _out_pacer.emplace(*_wire_baud);
    }
    if (settings.latency_timer)
        _bridge.emplace(*settings.latency_timer);
}

void SerialLine::run(Nanos now, const HostWriter& write) {
    const Millis millis = std::chrono::floor<Millis>(now);
    const unsigned host_rate = _host.baud();
    _instrument.advance(millis);
    _follow(host_rate);
    if (const std::size_t n = passable(_in_pacer, _from_host.size(), now)) {
        _instrument.receive(
            _cross(std::string_view(_from_host).substr(0, n), Direction::to_instrument), millis);
        _from_host.erase(0, n);
        _counts.to_instrument += n;
        if (_in_pacer)
            _in_pacer->sent(n, now);
    }
    _instrument.advance(millis);
    _follow(host_rate);
    _send_to_host(now, write);
}

SerialLine::Nanos SerialLine::wake(Nanos now) const {
    // At most a second ahead even when idle, so that a caller sleeping until then also notices a
    // new host rate, which is read only in run().
    Nanos wake = now + std::chrono::seconds(1);
    if (const auto deadline = _instrument.deadline())
        wake = std::min<Nanos>(wake, *deadline);
    if (!_from_host.empty() && _in_pacer)
        wake = std::min(wake, _in_pacer->next_free());
    const bool output = !_instrument.output().empty();
    if (_bridge) {
        if (const auto due = _bridge->deadline())
            wake = std::min(wake, *due);
        // While _to_host still holds bytes the line stands still, so its next free time is no
        // reason to wake.
        if (_to_host.empty() && output && _out_pacer)
            wake = std::min(wake, _out_pacer->next_free());
    } else if (output && _out_pacer && _out_pacer->allowance(now) == 0) {
        // With allowance left, the output is waiting for the host to read, and waking by time
        // would only spin.
        wake = std::min(wake, _out_pacer->next_free());
    }
    return wake;
}

bool SerialLine::has_for_host(Nanos now) const {
    if (_bridge)
        return !_to_host.empty();
    return !_instrument.output().empty() && (!_out_pacer || _out_pacer->allowance(now) > 0);
}

// Takes in the rates of both ends: the pace follows the UART while the
// console has switched it, and a new pair of rates is logged afresh.
void SerialLine::_follow(unsigned host_rate) {
    const UartSpeed uart = _instrument.uart();
    if (host_rate != _host_rate && _log)
        _log(fmt::format("line: the host's port is at {} bps", host_rate));
    // _host_rate is empty before the first run and so differs from any rate.
    if (host_rate != _host_rate || uart != _uart)
        _logged_in = _logged_out = false;
    _host_rate = host_rate;
    _uart = uart;
    _agree = rates_agree(uart.rate, host_rate);
    if (_wire_baud) {
        // At console_baud the configured wire rate sets the pace; at any other setting it is the
        // rate the UART really runs at.
        const unsigned pace = uart.baud != console_baud ? uart.rate : *_wire_baud;
        _in_pacer->set_baud(pace);
        _out_pacer->set_baud(pace);
    }
}

Bytes SerialLine::_cross(std::string_view bytes, Direction direction) {
    if (_agree)
        return Bytes(bytes);
    bool& logged = direction == Direction::to_instrument ? _logged_in : _logged_out;
    // The exchange marks the direction as logged, so a long garbled stream gives one line until a
    // rate changes.
    if (_log && !std::exchange(logged, true)) {
        const double off = percent_off(_uart.rate, *_host_rate);
        _log(direction == Direction::to_instrument
                 ? fmt::format("line: received garbled: the host sends at {} bps, the UART "
                               "runs at {} bps ({:.1f} % off)",
                               *_host_rate, _uart.rate, off)
                 : fmt::format("line: sent garbled: the UART sends at {} bps, the host reads "
                               "at {} bps ({:.1f} % off)",
                               _uart.rate, *_host_rate, off));
    }
    return garbled(bytes);
}

void SerialLine::_send_to_host(Nanos now, const HostWriter& write) {
    const std::string_view pending = _instrument.output();
    if (_bridge) {
        // Released bytes the host has not read yet stop the bridge, and so the line.
        if (_to_host.empty()) {
            if (const std::size_t n = passable(_out_pacer, pending.size(), now)) {
                _bridge->put(_cross(pending.substr(0, n), Direction::to_host), now);
                _instrument.output_sent(n);
                _counts.from_instrument += n;
                if (_out_pacer)
                    _out_pacer->sent(n, now);
            }
        }
        _to_host += _bridge->take(now);
        if (!_to_host.empty())
            _to_host.erase(0, write(_to_host));
    } else if (const std::size_t n = passable(_out_pacer, pending.size(), now)) {
        const std::size_t written = write(_cross(pending.substr(0, n), Direction::to_host));
        if (written > 0) {
            _instrument.output_sent(written);
            _counts.from_instrument += written;
            if (_out_pacer)
                _out_pacer->sent(written, now);
        }
    }
}

}  // namespace kelo2sim
