#pragma once

#include "sim_types.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kelo2sim {

// The instrument's USB-serial bridge as the host sees it: bytes from the
// line wait in its buffer until its latency timer runs out, counted from the
// byte that entered the empty buffer, or until a USB packet's worth is
// waiting; then all of them pass on at once, in order.
class LatencyBridge {
public:
    using Nanos = std::chrono::nanoseconds;

    // The payload of one full USB packet.
    static constexpr std::size_t packet_size = 62;

    explicit LatencyBridge(Nanos latency);

    // Bytes from the line enter the buffer at now.
    void put(std::string_view bytes, Nanos now);

    // Everything released by now and not taken yet.
    Bytes take(Nanos now);

    // When the bytes held now are released; nothing while the buffer is empty.
    std::optional<Nanos> deadline() const;

private:
    void _release_due(Nanos now);

    Nanos _latency;
    Bytes _held;
    Nanos _held_since{0};
    Bytes _released;
};

}  // namespace kelo2sim
