#pragma once

namespace kelo2sim {

// Sets a terminal's rate in both directions as a number (termios2, BOTHER),
// as a program does for a rate that has no B constant. Throws
// std::runtime_error.
void set_termios2_rate(int fd, unsigned baud);

}  // namespace kelo2sim
