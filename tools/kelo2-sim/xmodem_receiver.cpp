#include "xmodem_receiver.hpp"

#include "checksum.hpp"

#include <algorithm>
#include <utility>

namespace kelo2sim {
namespace {

constexpr char fill = 0x1A;

// One or two trailing fill bytes are kept as data, while three or more are all removed; a block of
// nothing but fill becomes empty. The result points into the caller's data.
std::string_view trim_fill(std::string_view data) {
    if (data.size() < 3 || data.substr(data.size() - 3) != std::string_view("\x1A\x1A\x1A"))
        return data;
    const auto last = data.find_last_not_of(fill);
    return last == std::string_view::npos ? std::string_view() : data.substr(0, last + 1);
}

}  // namespace

XmodemReceiver::XmodemReceiver(XmodemFaults faults, Sink sink, Millis now, Bytes& out)
    : _faults(faults), _sink(std::move(sink)), _last_heard(now), _last_progress(now) {
    // Shifts the start of the silence so that the usual test in advance() fires on time: at 0 with
    // a delay of 10000 ms, _last_heard becomes 6000 and the request goes out at 10000.
    if (_faults.first_request_delay > Millis::zero())
        _last_heard = now + _faults.first_request_delay - request_interval;  // asks then
    else
        out += _request_byte();
}

void XmodemReceiver::receive(std::uint8_t byte, Millis now, Bytes& out) {
    if (_outcome != Outcome::running)
        return;
    if (_block.empty() && (_flushing || now - _last_heard >= flush_after)) {
        _flushing = true;  // thrown away; the silence starts again
        _last_heard = now;
        return;
    }
    _last_heard = now;
    if (!_block.empty()) {
        _block += static_cast<char>(byte);
        if (_block.size() == _block_length)
            _judge_block(now, out);
        return;
    }
    const bool was_can = std::exchange(_after_can, false);
    switch (byte) {
        case soh:
        case stx:
            _heard_block = true;
            _block_length = 3 + (byte == soh ? 128 : 1024) + (_faults.nak_mode ? 1 : 2);
            _block += static_cast<char>(byte);
            break;
        case eot:
            out += static_cast<char>(ack);
            out += static_cast<char>(ack);
            _outcome = Outcome::complete;
            break;
        case can:
            if (was_can)
                _outcome = Outcome::cancelled;
            else
                _after_can = true;
            break;
        default:
            break;  // line noise between blocks
    }
}

void XmodemReceiver::advance(Millis now, Bytes& out) {
    if (_outcome != Outcome::running)
        return;
    if (_reply_at) {
        if (now < *_reply_at)
            return;
        out += static_cast<char>(ack);
        _reply_at.reset();
        _last_heard = now;
        return;
    }
    if (now - _last_progress >= give_up_after) {
        _outcome = Outcome::timed_out;
        return;
    }
    if (!_block.empty()) {
        if (now - _last_heard >= byte_timeout) {
            _block.clear();
            _request(now, out);
        }
        return;
    }
    if (now < _next_request())
        return;
    _flushing = false;
    if (_faults.cancel && !_heard_block) {
        out += static_cast<char>(can);
        out += static_cast<char>(can);
        _outcome = Outcome::cancelled;
    } else {
        _request(now, out);
    }
}

std::optional<Millis> XmodemReceiver::deadline() const {
    if (_outcome != Outcome::running)
        return std::nullopt;
    if (_reply_at)
        return _reply_at;
    return std::min(_last_progress + give_up_after,
                    _block.empty() ? _next_request() : _last_heard + byte_timeout);
}

Millis XmodemReceiver::_next_request() const {
    return _last_heard + (_flushing ? flush_after + request_delay : request_interval);
}

void XmodemReceiver::_request(Millis now, Bytes& out) {
    out += _request_byte();
    _last_heard = now;
}

void XmodemReceiver::_judge_block(Millis now, Bytes& out) {
    const Bytes block = std::exchange(_block, {});
    const auto number = static_cast<std::uint8_t>(block[1]);
    const auto complement = static_cast<std::uint8_t>(block[2]);
    const std::size_t data_length = block[0] == char(soh) ? 128 : 1024;
    const std::string_view data = std::string_view(block).substr(3, data_length);
    const std::string_view check = std::string_view(block).substr(3 + data_length);
    if (number + complement != 0xFF) {
        _flushing = true;  // a framing error: the request comes once the line is quiet
        _last_heard = now;
        return;
    }
    bool intact = !_faults.damaged_blocks;
    if (_faults.nak_mode) {
        intact = intact && static_cast<std::uint8_t>(check[0]) == sum8(data);
    } else {
        const std::uint16_t crc = crc16_xmodem(data);
        intact = intact && static_cast<std::uint8_t>(check[0]) == (crc >> 8) &&
                 static_cast<std::uint8_t>(check[1]) == (crc & 0xFF);
    }
    if (!intact) {
        out += _request_byte();
        return;
    }
    _last_progress = now;
    if (number == static_cast<std::uint8_t>(_expected - 1)) {
        out += static_cast<char>(ack);  // a repeat of the block just taken
        return;
    }
    if (number != _expected) {
        out += _request_byte();
        return;
    }
    const unsigned ordinal = _accepted + 1;
    if (ordinal == _faults.refuse_block && _refused < _faults.refuse_count) {
        ++_refused;
        out += static_cast<char>(nak);
        return;
    }
    const std::string_view kept = trim_fill(data);
    if (!_sink(kept)) {
        out += static_cast<char>(can);
        out += static_cast<char>(can);
        _outcome = Outcome::no_room;
        return;
    }
    _size += kept.size();
    _accepted = ordinal;
    ++_expected;
    if (ordinal == _faults.late_ack_block && !_late_ack_done) {
        _late_ack_done = true;
        _reply_at = now + _faults.late_ack_delay;
    } else if (_faults.ack_delay > Millis::zero()) {
        _reply_at = now + _faults.ack_delay;
    } else {
        out += static_cast<char>(ack);
    }
}

}  // namespace kelo2sim
