#pragma once

#include <string>

namespace kelo2sim {

// A pseudo-terminal whose other end, the device, behaves like a serial
// port. The device is set to raw mode and kept open here, so that the
// master side stays usable while no program has the port open.
class Pty {
public:
    Pty();  // fails with SimError
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // The master side, non-blocking: what is written here the port reads.
    int master() const { return _master; }
    // The device path, such as /dev/pts/3.
    const std::string& device() const { return _device; }

private:
    int _master = -1;
    int _device_fd = -1;
    std::string _device;
};

}  // namespace kelo2sim
