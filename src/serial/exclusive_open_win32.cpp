#include "serial/exclusive_open.hpp"

#include "base/debug.hpp"
#include "serial/port_in_use.hpp"
#include "serial/serial_device.hpp"
#include "serial/windows_ports.hpp"

#include <windows.h>

namespace kelo2 {

// Asio opens a port without sharing, so Windows already refuses a second
// open, of any program: a COM port's driver with ERROR_ACCESS_DENIED (which
// for other names, a folder for one, means what it says), other devices with
// ERROR_SHARING_VIOLATION. Windows names no holder.
void open_exclusively(boost::asio::serial_port& port, const std::string& device) {
    boost::system::error_code ec;
    port.open(system_device_path(device), ec);
    if (!ec) {
        return;
    }
    const bool in_use =
        ec.category() == boost::system::system_category() &&
        (ec.value() == ERROR_SHARING_VIOLATION ||
         (ec.value() == ERROR_ACCESS_DENIED && is_com_port_name(port_name(device))));
    if (in_use) {
        throw OsError(port_in_use_message(device, {}));
    }
    throw OsError("Cannot open serial device " + device + ": " + ec.message());
}

void end_exclusive_use(boost::asio::serial_port&) noexcept {}

}  // namespace kelo2
