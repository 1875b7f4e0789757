/*
 * Refuses to open a serial port, with an OsError naming the device.
 */
#include "serial_port.hpp"

#include "debug.hpp"

std::unique_ptr<Port> open_serial_port(const std::string& device, unsigned /*baud_rate*/) {
    throw OsError("Serial ports are not available in this build: " + device);
}
