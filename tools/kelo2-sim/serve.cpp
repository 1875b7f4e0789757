#include "serve.hpp"

#include "latency_bridge.hpp"
#include "line_pacer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kelo2sim {
namespace {

using Nanos = std::chrono::nanoseconds;

constexpr std::size_t max_queued = 4 * 1024 * 1024;

// How many of queued bytes may pass now.
std::size_t passable(const std::optional<LinePacer>& pacer, std::size_t queued, Nanos now) {
    return pacer ? std::min(pacer->allowance(now), queued) : queued;
}

[[noreturn]] void fail(std::string_view what) {
    throw SimError(fmt::format("{}: {}", what, std::strerror(errno)));
}

// Writes what the pseudo-terminal takes of bytes; says how much that was.
std::size_t write_some(int master, std::string_view bytes) {
    const ssize_t written = write(master, bytes.data(), bytes.size());
    if (written < 0 && errno != EAGAIN && errno != EINTR)
        fail("cannot write to the pseudo-terminal");
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

}  // namespace

void serve(Instrument& instrument, int master, int stop_fd, const LineSettings& line,
           std::chrono::steady_clock::time_point start) {
    std::optional<LinePacer> in_pacer, out_pacer;
    if (line.wire_baud) {
        in_pacer.emplace(*line.wire_baud);
        out_pacer.emplace(*line.wire_baud);
    }
    // With a bridge, the instrument's output goes from out_queue over the
    // line into the bridge, and what the bridge releases waits in to_host
    // until the pseudo-terminal takes it.
    std::optional<LatencyBridge> bridge;
    if (line.latency_timer)
        bridge.emplace(*line.latency_timer);
    Bytes in_queue, out_queue, to_host;
    char buffer[65536];
    for (;;) {
        const Nanos now = std::chrono::steady_clock::now() - start;
        const Millis millis = std::chrono::floor<Millis>(now);

        if (const std::size_t n = passable(in_pacer, in_queue.size(), now)) {
            instrument.receive(std::string_view(in_queue).substr(0, n), millis);
            in_queue.erase(0, n);
            if (in_pacer)
                in_pacer->sent(n, now);
        }
        instrument.advance(millis);
        const Bytes produced = instrument.take_output();
        if (out_queue.size() + produced.size() <= max_queued)
            out_queue += produced;

        if (bridge) {
            // Released bytes the host has not read yet stop the bridge, and so the line.
            if (to_host.empty()) {
                if (const std::size_t n = passable(out_pacer, out_queue.size(), now)) {
                    bridge->put(std::string_view(out_queue).substr(0, n), now);
                    out_queue.erase(0, n);
                    if (out_pacer)
                        out_pacer->sent(n, now);
                }
            }
            to_host += bridge->take(now);
            if (!to_host.empty())
                to_host.erase(0, write_some(master, to_host));
        } else if (const std::size_t n = passable(out_pacer, out_queue.size(), now)) {
            const std::size_t written =
                write_some(master, std::string_view(out_queue).substr(0, n));
            if (written > 0) {
                out_queue.erase(0, written);
                if (out_pacer)
                    out_pacer->sent(written, now);
            }
        }

        Nanos wake = now + std::chrono::seconds(1);
        if (const auto deadline = instrument.deadline())
            wake = std::min<Nanos>(wake, *deadline);
        if (!in_queue.empty() && in_pacer)
            wake = std::min(wake, in_pacer->next_free());
        bool want_write = !out_queue.empty();
        if (bridge) {
            want_write = !to_host.empty();
            if (const auto due = bridge->deadline())
                wake = std::min(wake, *due);
            if (to_host.empty() && !out_queue.empty() && out_pacer)
                wake = std::min(wake, out_pacer->next_free());
        } else if (want_write && out_pacer && out_pacer->allowance(now) == 0) {
            want_write = false;
            wake = std::min(wake, out_pacer->next_free());
        }
        const auto wait = std::chrono::ceil<Millis>(std::max(wake - now, Nanos::zero()));
        const bool want_read = in_queue.size() < max_queued;
        pollfd fds[2] = {
            {master, static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0},
            {stop_fd, POLLIN, 0},
        };
        if (poll(fds, 2, static_cast<int>(wait.count())) < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot wait for the pseudo-terminal");
        }
        if (fds[1].revents & POLLIN)
            return;
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0)
                in_queue.append(buffer, static_cast<std::size_t>(got));
            else if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                fail("cannot read from the pseudo-terminal");
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            fail("the pseudo-terminal failed");
    }
}

}  // namespace kelo2sim
