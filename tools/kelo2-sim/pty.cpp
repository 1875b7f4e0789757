/*
 * Opens both ends of a pseudo-terminal, puts the device in raw mode and the master in non-blocking
 * mode, and holds the two descriptors until destruction. The constructor either completes all the
 * steps or closes what it opened and throws.
 */
#include "pty.hpp"

#include "sim_types.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kelo2sim {
namespace {

[[noreturn]] void fail(std::string_view what) {
    throw SimError(fmt::format("{}: {}", what, std::strerror(errno)));
}

}  // namespace

Pty::Pty() {
    _master = posix_openpt(O_RDWR | O_NOCTTY);
    if (_master < 0)
        fail("cannot open a pseudo-terminal");
    // The destructor does not run for an object whose constructor throws, so the handler below has
    // to close the descriptors.
    try {
        if (grantpt(_master) != 0 || unlockpt(_master) != 0)
            fail("cannot unlock the pseudo-terminal");
        char name[256];
        if (ptsname_r(_master, name, sizeof name) != 0)
            fail("cannot name the pseudo-terminal");
        _device = name;
        _device_fd = open(name, O_RDWR | O_NOCTTY);
        if (_device_fd < 0)
            fail(fmt::format("cannot open {}", _device));
        termios settings{};
        if (tcgetattr(_device_fd, &settings) != 0)
            fail("cannot read the terminal settings");
        // Otherwise the terminal would echo input and translate line ends, which breaks binary
        // transfers.
        cfmakeraw(&settings);
        cfsetispeed(&settings, B921600);
        cfsetospeed(&settings, B921600);
        if (tcsetattr(_device_fd, TCSANOW, &settings) != 0)
            fail("cannot set the terminal to raw mode");
        // The flags are read first so that setting O_NONBLOCK keeps the others.
        const int flags = fcntl(_master, F_GETFL);
        if (flags < 0 || fcntl(_master, F_SETFL, flags | O_NONBLOCK) != 0)
            fail("cannot make the pseudo-terminal non-blocking");
    } catch (...) {
        if (_device_fd >= 0)
            close(_device_fd);
        close(_master);
        throw;
    }
}

Pty::~Pty() {
    close(_device_fd);
    close(_master);
}

}  // namespace kelo2sim
