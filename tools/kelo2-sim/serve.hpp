#pragma once

#include "instrument.hpp"
#include "serial_line.hpp"

#include <chrono>

namespace kelo2sim {

// Runs the instrument on the master side of a pseudo-terminal, in real time
// measured from start, until stop_fd (a signalfd) becomes readable, on a
// line that behaves as line says (SerialLine), with the rate the host set
// on the device side as the host's. Output that nobody reads is kept up to
// a limit, then dropped, as on a line with no one listening.
void serve(Instrument& instrument, int master, int stop_fd, const LineSettings& line,
           std::chrono::steady_clock::time_point start, Log log = {});

}  // namespace kelo2sim
