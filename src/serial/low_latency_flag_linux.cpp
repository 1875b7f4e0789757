/*
 * Switches a serial port to low latency for as long as an object lives and puts the earlier
 * settings back afterwards. The settings read at construction are kept unchanged for that, and the
 * change is made on a copy.
 */
#include "serial/low_latency_flag_linux.hpp"

#include <sys/ioctl.h>

namespace kelo2 {

LowLatencyFlag::LowLatencyFlag(int fd, SerialIoctl ioctl) : _fd(fd), _ioctl(std::move(ioctl)) {
    if (_ioctl(_fd, TIOCGSERIAL, &_original) != 0)
        return;
    if ((_original.flags & ASYNC_LOW_LATENCY) != 0)
        return;
    serial_struct lowered = _original;
    lowered.flags |= ASYNC_LOW_LATENCY;
    _active = _ioctl(_fd, TIOCSSERIAL, &lowered) == 0;
}

void LowLatencyFlag::restore() noexcept {
    if (!_active)
        return;
    // Cleared before the request, so a second call, such as the destructor's after an explicit
    // one, does nothing.
    _active = false;
    try {
        _ioctl(_fd, TIOCSSERIAL, &_original);
    } catch (...) {
        // Restoring is a courtesy to the next user of the port, never a failure.
    }
}

int LowLatencyFlag::_system_ioctl(int fd, unsigned long request, serial_struct* info) {
    return ::ioctl(fd, request, info);
}

std::unique_ptr<ReceiveLatency> lower_receive_latency(boost::asio::serial_port& port) {
    return std::make_unique<LowLatencyFlag>(port.native_handle());
}

}  // namespace kelo2
