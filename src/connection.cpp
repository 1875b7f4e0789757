#include "connection.hpp"

#include "byte_literal.hpp"
#include "debug.hpp"
#include "shortest_repr.hpp"

#include <algorithm>
#include <chrono>

namespace kelo2 {

namespace {

// Largest receive window: one read of the console.
constexpr std::size_t window_bytes = 9999;

// Every read of the port, a receive window or a wait of the sender for a
// reply byte, ends at the latest this long after it began.
constexpr std::chrono::seconds read_timeout{1};

}  // namespace

Connection::Connection(Output& output, const std::string& device, unsigned baud_rate,
                       unsigned verbosity)
    : Connection(output, device, baud_rate, verbosity, open_serial_port, make_system_clock()) {}

Connection::Connection(Output& output, const std::string& device, unsigned baud_rate,
                       unsigned verbosity, const PortOpener& open_port,
                       std::unique_ptr<Clock> clock)
    : _output(output),
      _verbosity(verbosity),
      _clock(std::move(clock)),
      _modem([this](std::size_t size) { return _getc(size); },
             [this](const Bytes& data) { return _putc(data); }, output) {
    _log_line("Using serial device " + device);
    _conn = open_port(device, baud_rate);
}

void Connection::_log_line(const std::string& line) {
    _output.log_line(format_time_of_day(_clock->time_of_day()), line);
}

void Connection::_send(const std::string& command) {
    _check_stopped();
    if (_verbosity > 1) {
        _log_line("Sending: " + command);
    }
    const Bytes framed = command + "\r\n";
    if (_verbosity > 2) {
        _log_line("Raw: " + byte_literal(framed));
    }
    _conn->write(framed);
}

Bytes Connection::_receive() {
    _check_stopped();
    if (_verbosity > 2) {
        _output.receive_begun();
    }
    Bytes data = _conn->read(window_bytes, read_timeout);
    if (_verbosity > 2) {
        _output.receive_ended(byte_literal(data));
    }
    return data;
}

void Connection::_clear_output() {
    while (!_receive().empty()) {
    }
}

void Connection::_delay_s(double seconds) {
    if (_verbosity > 2) {
        _log_line("Sleeping " + shortest_repr(seconds) + " s");
    }
    if (!_stopped) {
        _clock->sleep(seconds);
        return;
    }
    for (double left = seconds; left > 0; left -= 1) {
        _check_stopped();
        _clock->sleep(std::min(left, 1.0));
    }
}

// Every wait of the sender for a reply ends at the first byte or after the
// port's read timeout.
std::optional<Bytes> Connection::_getc(std::size_t size) {
    _check_stopped();
    Bytes data = _conn->read(size, read_timeout);
    if (data.empty()) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::size_t> Connection::_putc(const Bytes& data) {
    _check_stopped();
    const std::size_t written = data.empty() ? 0 : _conn->write(data);
    if (written == 0) {
        return std::nullopt;
    }
    return written;
}

void Connection::close() { _conn->close(); }

void Connection::_check_stopped() {
    if (_stopped && _stopped()) {
        _stopped = {};
        _conn->close();
        throw Interrupted("Interrupted");
    }
}

}  // namespace kelo2
