#include "serial/timed_read.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>

namespace kelo2 {

// An asynchronous read run on the port's context for at most the timeout:
// the context's own timed wait ends it, with no timer to arm per read.
std::size_t read_within(boost::asio::serial_port& port, boost::asio::io_context& io, char* data,
                        std::size_t size, std::chrono::milliseconds timeout,
                        boost::system::error_code& ec) {
    namespace asio = boost::asio;
    std::size_t received = 0;
    bool done = false;
    ec.clear();
    asio::async_read(port, asio::buffer(data, size),
                     [&](const boost::system::error_code& error, std::size_t count) {
                         ec = error;
                         received = count;
                         done = true;
                     });
    io.restart();
    io.run_for(timeout);
    if (!done) {
        boost::system::error_code ignored;
        port.cancel(ignored);
        io.restart();
        io.run();
    }
    // A read cut short by the time limit is no failure: it yields what came.
    if (ec == asio::error::operation_aborted)
        ec.clear();
    return received;
}

}  // namespace kelo2
