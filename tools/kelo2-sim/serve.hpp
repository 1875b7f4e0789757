#pragma once

#include "instrument.hpp"
#include "serial_line.hpp"

#include <chrono>

namespace kelo2sim {

// Runs the instrument on the master side of a pseudo-terminal, in real time
// measured from start, on a line that behaves as line says (SerialLine),
// with the rate the host set on the device side as the host's. Output that
// nobody reads is kept up to a limit, then dropped, as on a line with no one
// listening. signal_fd is a signalfd: SIGUSR1 on it switches the
// instrument's power off, SIGUSR2 on; any other signal ends the serving,
// which then tells how many bytes crossed the line each way.
LineCounts serve(Instrument& instrument, int master, int signal_fd, const LineSettings& line,
                 std::chrono::steady_clock::time_point start, Log log = {});

}  // namespace kelo2sim
