#pragma once

#include "host_rate.hpp"

namespace kelo2sim {

// The rate the host set on the device side of a pseudo-terminal, read
// through its master: on Linux, terminal ioctls on the master act on the
// device's settings.
class PtyHostRate : public HostRate {
public:
    explicit PtyHostRate(int master) : _master(master) {}

    // The device's output rate; fails with SimError.
    unsigned baud() const override;

private:
    int _master;
};

}  // namespace kelo2sim
