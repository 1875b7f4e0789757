#pragma once

#include "instrument.hpp"

#include <chrono>
#include <optional>

namespace kelo2sim {

// How the line between the instrument and the host behaves.
struct LineSettings {
    // Bytes pass in both directions no faster than a serial line at this rate.
    std::optional<unsigned> wire_baud;
    // The USB-serial bridge holds what the instrument sends for up to this
    // long, or until a USB packet's worth is waiting (LatencyBridge).
    std::optional<Millis> latency_timer;
};

// Runs the instrument on the master side of a pseudo-terminal, in real time
// measured from start, until stop_fd (a signalfd) becomes readable, on a
// line that behaves as line says. Output that nobody reads is kept up to a
// limit, then dropped, as on a line with no one listening.
void serve(Instrument& instrument, int master, int stop_fd, const LineSettings& line,
           std::chrono::steady_clock::time_point start);

}  // namespace kelo2sim
