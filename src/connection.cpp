#include "connection.hpp"

#include "byte_literal.hpp"
#include "shortest_repr.hpp"

#include <iostream>

namespace kelo2 {

namespace {

// Largest receive window: one read of the console.
constexpr std::size_t window_bytes = 9999;

}  // namespace

Connection::Connection(const std::string& device, unsigned baud_rate, unsigned verbosity)
    : Connection(device, baud_rate, verbosity, open_serial_port, make_system_clock()) {}

Connection::Connection(const std::string& device, unsigned baud_rate, unsigned verbosity,
                       const PortOpener& open_port, std::unique_ptr<Clock> clock)
    : _verbosity(verbosity),
      _clock(std::move(clock)),
      _modem([this](std::size_t size, double timeout) { return _getc(size, timeout); },
             [this](const Bytes& data, double timeout) { return _putc(data, timeout); }) {
    _log_line("Using serial device " + device);
    _conn = open_port(device, baud_rate);
}

void Connection::_log_line(const std::string& line) {
    std::cout << format_time_of_day(_clock->time_of_day()) << ": " << line << std::endl;
}

void Connection::_send(const std::string& command) {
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
    if (_verbosity > 2) {
        std::cout << "Receiving: " << std::flush;
    }
    Bytes data = _conn->read(window_bytes);
    if (_verbosity > 2) {
        std::cout << byte_literal(data) << std::endl;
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
    _clock->sleep(seconds);
}

// The port's one-second read limit bounds every wait; the sender's longer
// timeout is not needed for it to work and is ignored.
std::optional<Bytes> Connection::_getc(std::size_t size, double /*timeout*/) {
    Bytes data = _conn->read(size);
    if (data.empty()) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::size_t> Connection::_putc(const Bytes& data, double /*timeout*/) {
    const std::size_t written = data.empty() ? 0 : _conn->write(data);
    if (written == 0) {
        return std::nullopt;
    }
    return written;
}

void Connection::close() { _conn->close(); }

}  // namespace kelo2
