#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>

namespace kelo2 {

// Reads up to size bytes from port into data. Returns the count once size
// bytes have come, or once timeout has passed since the call with whatever
// came by then, all that waits in the port included (a caller that was not
// scheduled for a while finds the time past with bytes there). A failure of the device is set in ec (asio's eof when the
// device is gone), with the count of what came before it. io is the port's
// context, for a platform that waits through it.
std::size_t read_within(boost::asio::serial_port& port, boost::asio::io_context& io, char* data,
                        std::size_t size, std::chrono::milliseconds timeout,
                        boost::system::error_code& ec);

}  // namespace kelo2
