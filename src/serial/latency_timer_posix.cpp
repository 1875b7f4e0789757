#include "serial/latency_timer.hpp"

namespace kelo2 {

// No user setting of the driver to report: on Linux the timer belongs to the
// open port, not to a stored setting.
std::optional<unsigned> latency_timer_ms(const std::string&) { return std::nullopt; }

}  // namespace kelo2
