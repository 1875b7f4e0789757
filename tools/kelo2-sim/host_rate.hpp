#pragma once

namespace kelo2sim {

// The rate the host set on its end of the line, which decides whether what
// crosses the line arrives intact.
class HostRate {
public:
    virtual ~HostRate() = default;
    virtual unsigned baud() const = 0;
};

}  // namespace kelo2sim
