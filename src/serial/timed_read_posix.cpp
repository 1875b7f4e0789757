#include "serial/timed_read.hpp"

#include <boost/asio/error.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelo2 {

// poll() and read() on the descriptor: two system calls a wake-up, which
// matters when the sender waits for an ACK after every block.
std::size_t read_within(boost::asio::serial_port& port, boost::asio::io_context&, char* data,
                        std::size_t size, std::chrono::milliseconds timeout,
                        boost::system::error_code& ec) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    const int fd = port.native_handle();
    std::size_t received = 0;
    ec.clear();
    while (received < size) {
        // Past the deadline one poll still takes what has already arrived.
        const auto left =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0));
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ec.assign(errno, boost::system::system_category());
            break;
        }
        if (ready == 0)
            break;
        const ssize_t count = ::read(fd, data + received, size - received);
        if (count > 0) {
            received += static_cast<std::size_t>(count);
        } else if (count == 0) {
            ec = boost::asio::error::eof;
            break;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            ec.assign(errno, boost::system::system_category());
            break;
        }
    }
    return received;
}

}  // namespace kelo2
