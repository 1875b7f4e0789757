#pragma once

#include <boost/asio/serial_port.hpp>

#include <string>

namespace kelo2 {

// Opens the serial device into port for this program alone, or fails with an
// OsError naming the device as given: "Cannot open serial device {device}:
// in use by another program" when another program (or another update of
// this run) holds it, with nothing written to it and none of its settings
// changed. The line is left raw, as Asio's own open leaves it.
//
// On Linux the claim is two-fold: an advisory flock() lock, which every copy
// of this program honours, root or not, and goes with the descriptor (also
// when the program crashes); and the terminal's exclusive mode (TIOCEXCL),
// which refuses every later open but root's. On Windows a port opened
// without sharing is already the program's alone.
void open_exclusively(boost::asio::serial_port& port, const std::string& device);

// Gives up the exclusive mode right before port is closed. Never fails.
void end_exclusive_use(boost::asio::serial_port& port) noexcept;

}  // namespace kelo2
