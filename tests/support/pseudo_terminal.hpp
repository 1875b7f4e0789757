#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelo2 {

// A pseudo-terminal in raw mode, so that no byte is echoed or translated.
// The test plays the far end on the master side; the slave side is held open
// from the start, to be opened again by its name or handed to a child.
class PseudoTerminal {
public:
    PseudoTerminal() {
        _master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
            _close(_master);
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        const char* name = ptsname(_master);
        _slave = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (_slave < 0 || tcgetattr(_slave, &raw) != 0) {
            _close(_slave);
            _close(_master);
            throw std::runtime_error("cannot open a pseudo-terminal's slave side");
        }
        _slave_name = name;
        cfmakeraw(&raw);
        tcsetattr(_slave, TCSANOW, &raw);
    }
    ~PseudoTerminal() {
        _close(_slave);
        _close(_master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slave_name() const { return _slave_name; }
    int slave_fd() const { return _slave; }
    int master_fd() const { return _master; }

    // Lets go of the slave side, once a child holds it.
    void close_slave() { _close(_slave); }

    // The far end goes away, as when a device is unplugged.
    void close_master() { _close(_master); }

    // Writes bytes on the master side; the count written, short when the
    // other side stops reading for a second.
    std::size_t write(std::string_view bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            pollfd ready{_master, POLLOUT, 0};
            if (poll(&ready, 1, 1000) <= 0) {
                break;
            }
            const ssize_t count = ::write(_master, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            written += static_cast<std::size_t>(count);
        }
        return written;
    }

    // What arrived on the master side: up to n bytes, waiting at most wait in
    // all; fewer when the other side hangs up.
    std::string receive(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd ready{_master, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t got =
                    ::read(_master, buffer, std::min(sizeof buffer, n - out.size()));
                if (got <= 0) {
                    break;
                }
                out.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return out;
    }

private:
    static void _close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    int _master = -1;
    int _slave = -1;
    std::string _slave_name;
};

}  // namespace kelo2
