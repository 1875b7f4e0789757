#pragma once

#include <chrono>
#include <cstddef>

namespace kelo2sim {

// Paces bytes like a serial line at a baud rate with 10 bits a byte (8N1):
// says how many bytes the line can take at a time, and when the next one.
class LinePacer {
public:
    using Nanos = std::chrono::nanoseconds;

    explicit LinePacer(unsigned baud);

    // How many bytes may go now; at least one once the line is free.
    std::size_t allowance(Nanos now) const;

    // Records that n bytes went out at now.
    void sent(std::size_t n, Nanos now);

    // When allowance() is next at least one.
    Nanos next_free() const;

    // Paces what comes from now on at baud; what the line has taken already
    // keeps its time.
    void set_baud(unsigned baud);

private:
    Nanos _byte_time{0};
    Nanos _slack{0};    // how far ahead of the line bytes may be handed over
    Nanos _free_at{0};  // when the line has sent everything handed to it
};

}  // namespace kelo2sim
