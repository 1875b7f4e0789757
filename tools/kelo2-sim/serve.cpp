#include "serve.hpp"

#include "pty_host_rate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kelo2sim {
namespace {

using Nanos = std::chrono::nanoseconds;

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

// Takes the signals waiting on a signalfd: switches the power for SIGUSR1
// and SIGUSR2; says whether another one asks to stop.
bool take_signals(int signal_fd, Instrument& instrument, Millis now) {
    signalfd_siginfo info{};
    bool stop = false;
    // Reads until no whole record is left, so the descriptor must be non-blocking; otherwise the
    // last read would wait for another signal.
    while (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGUSR1)
            instrument.power_off(now);
        else if (info.ssi_signo == SIGUSR2)
            instrument.power_on(now);
        else
            stop = true;
    }
    return stop;
}

}  // namespace

LineCounts serve(Instrument& instrument, int master, int signal_fd, const LineSettings& line,
                 std::chrono::steady_clock::time_point start, Log log) {
    const PtyHostRate host(master);
    SerialLine serial(instrument, host, line, std::move(log));
    const auto to_host = [master](std::string_view bytes) { return write_some(master, bytes); };
    char buffer[65536];
    for (;;) {
        const Nanos now = std::chrono::steady_clock::now() - start;
        serial.run(now, to_host);
        const auto wait =
            std::chrono::ceil<Millis>(std::max(serial.wake(now) - now, Nanos::zero()));
        const short events = static_cast<short>((serial.takes_from_host() ? POLLIN : 0) |
                                                (serial.has_for_host(now) ? POLLOUT : 0));
        pollfd fds[2] = {{master, events, 0}, {signal_fd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait.count())) < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot wait for the pseudo-terminal");
        }
        if (fds[1].revents & POLLIN) {
            const Nanos at = std::chrono::steady_clock::now() - start;
            serial.run(at, to_host);  // what was due before the switch happens first
            if (take_signals(signal_fd, instrument, std::chrono::duration_cast<Millis>(at)))
                return serial.counts();
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got > 0)
                serial.from_host(std::string_view(buffer, static_cast<std::size_t>(got)));
            else if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                fail("cannot read from the pseudo-terminal");
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            fail("the pseudo-terminal failed");
    }
}

}  // namespace kelo2sim
