#include "serial/latency_timer.hpp"

namespace kelo2 {

// No stored setting of the driver to report outside Windows: Linux's
// ftdi_sio keeps the timer with the open port (see low_latency_flag_linux.hpp),
// and the program lowers it there itself.
std::optional<unsigned> latency_timer_ms(const std::string&) { return std::nullopt; }

}  // namespace kelo2
