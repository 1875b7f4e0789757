#pragma once

#include "process.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Carries bytes between a sender's terminal and a receiver's two terminals
// (one for its input, one for its output) like a cable with a delay: each
// piece read on one side is written whole to the other once its delay has
// passed. Every sender under test meets the same relay, hence the same line.
class Relay {
public:
    using Nanos = std::chrono::nanoseconds;

    // The descriptors are non-blocking: a pseudo-terminal's master side for
    // the sender, and the ends of the receiver's input and output.
    Relay(int sender, int receiver_input, int receiver_output, Nanos forward_delay,
          Nanos back_delay);

    // Relays until one of the watched descriptors becomes readable (its index
    // is returned) or the deadline passes (nothing is returned).
    std::optional<std::size_t> run(const std::vector<int>& watched, Clock::time_point deadline);

    std::size_t forwarded() const { return _forward.carried; }
    std::size_t returned() const { return _back.carried; }
    // For each reply handed to the sender, how long the sender took to write
    // again: its turnaround, as the relay sees it.
    const std::vector<Nanos>& turnarounds() const { return _turnarounds; }
    // The time from the sender's first bytes to its first lone EOT byte: the
    // blocks and their replies, without the start and the end.
    std::optional<Nanos> blocks_time() const;

private:
    struct Piece {
        Clock::time_point due;
        std::string bytes;
    };
    struct Direction {
        int from;
        int to;
        Nanos delay;
        std::deque<Piece> queue;
        std::size_t carried = 0;
        bool open = true;
        bool blocked = false;  // the front piece is due but its side is full
    };

    // True when something was written.
    static bool _deliver(Direction& direction, Clock::time_point now);
    // True when something was read.
    static bool _take(Direction& direction, Clock::time_point now);

    Direction _forward;
    Direction _back;
    std::optional<Clock::time_point> _replied_at;
    std::optional<Clock::time_point> _first_sent_at;
    std::optional<Clock::time_point> _end_sent_at;
    std::vector<Nanos> _turnarounds;
};

}  // namespace bench
