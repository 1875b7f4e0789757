#include "serial/exclusive_open.hpp"

#include "base/debug.hpp"
#include "serial/port_in_use.hpp"
#include "serial/serial_device.hpp"

#include <windows.h>

namespace kelo2 {

// Asio opens a port without sharing, so Windows already refuses a second
// open, of any program: with ERROR_ACCESS_DENIED for a COM port's driver,
// ERROR_SHARING_VIOLATION for some others. Windows names no holder.
void open_exclusively(boost::asio::serial_port& port, const std::string& device) {
    boost::system::error_code ec;
    port.open(system_device_path(device), ec);
    if (!ec) {
        return;
    }
    if (ec.category() == boost::system::system_category() &&
        (ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_SHARING_VIOLATION)) {
        throw OsError(port_in_use_message(device, {}));
    }
    throw OsError("Cannot open serial device " + device + ": " + ec.message());
}

void end_exclusive_use(boost::asio::serial_port&) noexcept {}

}  // namespace kelo2
