/*
 * Carries bytes both ways in one thread, holding each piece in its direction's queue until it is
 * due. Each turn of run() delivers what is due, sleeps until a descriptor is ready or the next
 * piece falls due, and then takes new input. The moments of delivery and arrival yield the
 * turnarounds and the blocks' time. Queues and times stay in the object, so a later run() carries
 * on where the last one returned.
 */
#include "relay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <unistd.h>

namespace bench {

Relay::Relay(int sender, int receiver_input, int receiver_output, Nanos forward_delay,
             Nanos back_delay)
    : _forward{sender, receiver_input, forward_delay, {}},
      _back{receiver_output, sender, back_delay, {}} {}

std::optional<std::size_t> Relay::run(const std::vector<int>& watched, Clock::time_point deadline) {
    for (;;) {
        auto now = Clock::now();
        _deliver(_forward, now);
        // The clock is read again after the write. A further write before the sender answers moves
        // the stamp, so a turnaround counts from the latest one.
        if (_deliver(_back, now))
            _replied_at = Clock::now();
        if (now >= deadline)
            return std::nullopt;

        Nanos wait = deadline - now;
        std::vector<pollfd> fds;
        for (Direction* direction : {&_forward, &_back}) {
            if (direction->open)
                fds.push_back({direction->from, POLLIN, 0});
            // A full side is waited for with POLLOUT; its overdue piece would otherwise make the
            // timeout zero and the loop spin.
            if (direction->blocked)
                fds.push_back({direction->to, POLLOUT, 0});
            else if (!direction->queue.empty())
                wait = std::min<Nanos>(wait, direction->queue.front().due - now);
        }
        const std::size_t first_watched = fds.size();
        for (const int fd : watched) fds.push_back({fd, POLLIN, 0});

        // A write interrupted by a signal can leave an overdue piece in front, and ppoll rejects a
        // negative timeout.
        wait = std::max(wait, Nanos::zero());
        const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                               static_cast<long>(wait.count() % 1'000'000'000)};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            throw BenchError(
                fmt::format("cannot wait for the terminals: {}", std::strerror(errno)));
        }
        now = Clock::now();
        // Reading without a look at revents works because an idle non-blocking descriptor just
        // gives EAGAIN. Clearing _replied_at below lets only the first piece after a reply count
        // as a turnaround.
        if (_take(_forward, now)) {
            if (_replied_at)
                _turnarounds.push_back(now - *_replied_at);
            _replied_at.reset();
            if (!_first_sent_at)
                _first_sent_at = now;
            // The piece must be exactly this one byte, so a 0x04 inside a block's data does not
            // match.
            if (!_end_sent_at && _forward.queue.back().bytes == "\x04")
                _end_sent_at = now;
        }
        _take(_back, now);
        // With three relay entries in front, an event at fds[4] returns 1. If several watched
        // descriptors are ready, the lowest index wins.
        for (std::size_t i = first_watched; i < fds.size(); ++i) {
            if (fds[i].revents != 0)
                return i - first_watched;
        }
    }
}

std::optional<Relay::Nanos> Relay::blocks_time() const {
    if (!_first_sent_at || !_end_sent_at)
        return std::nullopt;
    return *_end_sent_at - *_first_sent_at;
}

// Writes every piece that is due, as far as the other side takes it.
bool Relay::_deliver(Direction& direction, Clock::time_point now) {
    direction.blocked = false;
    bool wrote = false;
    while (!direction.queue.empty() && direction.queue.front().due <= now) {
        std::string& bytes = direction.queue.front().bytes;
        const ssize_t written = write(direction.to, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                // Only EAGAIN means a full side; after EINTR the next turn simply tries the write
                // again.
                direction.blocked = errno == EAGAIN;
                return wrote;
            }
            throw BenchError(fmt::format("cannot relay to a terminal: {}", std::strerror(errno)));
        }
        wrote = true;
        direction.carried += static_cast<std::size_t>(written);
        // After a partial write the rest stays in front with its old due time, which keeps the
        // bytes in order.
        bytes.erase(0, static_cast<std::size_t>(written));
        if (bytes.empty())
            direction.queue.pop_front();
    }
    return wrote;
}

// Reads what has arrived on the side, stamped with its time of delivery.
bool Relay::_take(Direction& direction, Clock::time_point now) {
    if (!direction.open)
        return false;
    char buffer[65536];
    const ssize_t got = read(direction.from, buffer, sizeof buffer);
    if (got > 0) {
        // The delay is fixed per direction and the clock is steady, so the front piece is the
        // earliest due.
        direction.queue.push_back(
            {now + direction.delay, std::string(buffer, static_cast<std::size_t>(got))});
        return true;
    }
    // A closed pipe reads as 0 and a hung-up terminal as an error. Pieces already queued are still
    // delivered.
    if (got == 0 || (errno != EAGAIN && errno != EINTR))
        direction.open = false;  // the other end has hung up for good
    return false;
}

}  // namespace bench
