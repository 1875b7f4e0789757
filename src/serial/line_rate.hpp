#pragma once

#include <string>

namespace kelo2 {

// Sets the line rate of the open serial device to baud_rate bits a second,
// whether or not it is one of the system's standard rates, and gives the
// rate that the device reports afterwards. handle is the system's own handle
// of the device (a file descriptor, a HANDLE): the platform's file defines
// the function for its handle type. device names it in messages. Fails with
// an OsError naming the device when the driver refuses.
template <typename Handle>
unsigned set_line_rate(Handle handle, const std::string& device, unsigned baud_rate);

}  // namespace kelo2
