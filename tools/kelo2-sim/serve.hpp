#pragma once

#include "instrument.hpp"

#include <chrono>
#include <optional>

namespace kelo2sim {

// Runs the instrument on the master side of a pseudo-terminal, in real time
// measured from start, until stop_fd (a signalfd) becomes readable. With
// wire_baud, bytes pass in both directions no faster than a serial line at
// that rate. Output that nobody reads is kept up to a limit, then dropped,
// as on a line with no one listening.
void serve(Instrument& instrument, int master, int stop_fd, std::optional<unsigned> wire_baud,
           std::chrono::steady_clock::time_point start);

}  // namespace kelo2sim
