#pragma once

#include <string>

namespace kelo2 {

// An open serial device as the system knows it.
#ifdef _WIN32
using NativeSerialHandle = void*;  // a HANDLE
#else
using NativeSerialHandle = int;  // a file descriptor
#endif

// Sets the line rate of the open serial device to baud_rate bits a second,
// whether or not it is one of the system's standard rates, and gives the
// rate that the device reports afterwards. device names it in messages.
// Fails with an OsError naming the device when the driver refuses.
unsigned set_line_rate(NativeSerialHandle handle, const std::string& device, unsigned baud_rate);

}  // namespace kelo2
