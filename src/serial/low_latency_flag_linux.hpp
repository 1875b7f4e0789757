#pragma once

#include "serial/receive_latency.hpp"

#include <linux/serial.h>

#include <functional>

namespace kelo2 {

// Linux: the ASYNC_LOW_LATENCY serial flag, which ftdi_sio turns into a
// latency timer of 1 ms. Setting it needs no privilege. The other flags are
// kept as the driver reports them.
class LowLatencyFlag : public ReceiveLatency {
public:
    // The TIOCGSERIAL and TIOCSSERIAL requests: 0 on success, -1 on failure.
    using SerialIoctl = std::function<int(int fd, unsigned long request, serial_struct* info)>;

    // Sets the flag on fd unless it is set already or the driver refuses
    // (a pseudo-terminal, a driver without serial flags): then nothing changes.
    explicit LowLatencyFlag(int fd, SerialIoctl ioctl = _system_ioctl);
    ~LowLatencyFlag() override { restore(); }

    LowLatencyFlag(const LowLatencyFlag&) = delete;
    LowLatencyFlag& operator=(const LowLatencyFlag&) = delete;

    // Whether this object set the flag and has yet to restore it.
    bool active() const noexcept { return _active; }

    void restore() noexcept override;

private:
    static int _system_ioctl(int fd, unsigned long request, serial_struct* info);

    int _fd;
    SerialIoctl _ioctl;
    serial_struct _original{};
    bool _active = false;
};

}  // namespace kelo2
