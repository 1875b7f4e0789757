#pragma once

#include <optional>
#include <string>

namespace kelo2 {

// How long, in milliseconds, the driver of the serial device holds received
// bytes before passing them on (an FTDI driver's latency timer), as far as
// the system's settings tell. Nothing when the device or the setting is not
// found or cannot be read; never a failure. Windows keeps it as a setting of
// the port's driver; elsewhere nothing is reported.
std::optional<unsigned> latency_timer_ms(const std::string& device);

}  // namespace kelo2
