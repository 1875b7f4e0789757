#pragma once

#include "host_rate.hpp"
#include "instrument.hpp"
#include "latency_bridge.hpp"
#include "line_pacer.hpp"
#include "sim_types.hpp"
#include "uart_rate.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kelo2sim {

// How the line between the instrument and the host behaves.
struct LineSettings {
    // Bytes pass in both directions no faster than a serial line at this rate.
    std::optional<unsigned> wire_baud;
    // The USB-serial bridge holds what the instrument sends for up to this
    // long, or until a USB packet's worth is waiting (LatencyBridge).
    std::optional<Millis> latency_timer;
};

// The bytes that crossed the line in each direction.
struct LineCounts {
    std::uint64_t to_instrument = 0;
    std::uint64_t from_instrument = 0;
};

// The serial line between the instrument's UART and the host's port, run
// at times the caller gives. Bytes cross it in both directions at the pace
// of wire_baud, when set; while the console has switched its UART to
// another rate, at the UART's rate instead. A byte is judged when it
// crosses: when the UART's and the host's rates then disagree, it arrives
// garbled. With a latency timer, what crosses to the host waits in the
// USB-serial bridge first. -v logs the host's rate when it changes, and a
// garbled crossing once in each direction for each pair of rates.
class SerialLine {
public:
    using Nanos = std::chrono::nanoseconds;
    // Gives the host bytes; says how many it took.
    using HostWriter = std::function<std::size_t(std::string_view bytes)>;

    // What the host wrote and the line has not taken yet is kept up to this.
    static constexpr std::size_t max_from_host = 4 * 1024 * 1024;

    SerialLine(Instrument& instrument, const HostRate& host, const LineSettings& settings,
               Log log = {});

    // Bytes the host wrote; they cross as the pace allows.
    void from_host(std::string_view bytes) { _from_host += bytes; }
    bool takes_from_host() const { return _from_host.size() < max_from_host; }

    // Lets the instrument run until now and moves across the line what may
    // cross by now; what reaches the host goes to write.
    void run(Nanos now, const HostWriter& write);

    // When run() next has something to do: at the latest a second after now.
    Nanos wake(Nanos now) const;
    // Whether run() has bytes for the host now, if only it could take them.
    bool has_for_host(Nanos now) const;
    // What crossed so far: into the instrument, and out of it onto the line
    // (with a bridge, into the bridge).
    const LineCounts& counts() const { return _counts; }

private:
    enum class Direction { to_instrument, to_host };

    void _follow(unsigned host_rate);
    Bytes _cross(std::string_view bytes, Direction direction);
    void _send_to_host(Nanos now, const HostWriter& write);

    Instrument& _instrument;
    const HostRate& _host;
    std::optional<unsigned> _wire_baud;
    std::optional<LinePacer> _in_pacer, _out_pacer;
    std::optional<LatencyBridge> _bridge;
    Log _log;
    Bytes _from_host;
    // With a bridge: what it released and the host has not taken yet.
    Bytes _to_host;
    std::optional<unsigned> _host_rate;
    UartSpeed _uart;
    bool _agree = true;
    bool _logged_in = false, _logged_out = false;
    LineCounts _counts;
};

}  // namespace kelo2sim
