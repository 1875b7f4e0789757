#include "dialogue/connection.hpp"

#include <utility>

namespace kelo2 {

Connection::Connection(Output& output, const std::string& device, unsigned baud_rate,
                       unsigned verbosity, Pace pace)
    : Connection(output, device, baud_rate, verbosity, open_serial_port, make_system_clock(),
                 pace) {}

Connection::Connection(Output& output, const std::string& device, unsigned baud_rate,
                       unsigned verbosity, const PortOpener& open_port,
                       std::unique_ptr<Clock> clock, Pace pace)
    : _channel(output, device, baud_rate, verbosity, open_port, std::move(clock), pace) {}

void Connection::_step_sent(Step step) {
    if (_step_begun_report) {
        _step_begun_report(step);
    }
}

// started_s must come from _step_begun, as both readings have to be of the same clock.
void Connection::_step_ended(Step step, double started_s) {
    if (_step_timer) {
        _step_timer(step, _channel.monotonic_s() - started_s);
    }
}

}  // namespace kelo2
