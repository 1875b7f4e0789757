/*
 * Opens the pseudo-terminals and pipes that join a relay to the programs it serves. The relay's
 * side is non-blocking, so one slow program cannot stall it, while the programs' side keeps
 * blocking reads and writes.
 */
#include "pty_pair.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace bench {
namespace {

void make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        throw BenchError(fmt::format("cannot read terminal settings: {}", std::strerror(errno)));
    cfmakeraw(&settings);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        throw BenchError(fmt::format("cannot make a terminal raw: {}", std::strerror(errno)));
}

}  // namespace

PtyPair::PtyPair() {
    _master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // The slave side can be opened only after grantpt and unlockpt have succeeded.
    if (_master.get() < 0 || grantpt(_master.get()) != 0 || unlockpt(_master.get()) != 0)
        throw BenchError(fmt::format("cannot open a pseudo-terminal: {}", std::strerror(errno)));
    const char* name = ptsname(_master.get());
    if (name == nullptr)
        throw BenchError("cannot name a pseudo-terminal");
    _slave_path = name;
    // Held open for the life of the pair, so the master sees no hang-up when a child closes its
    // own copy.
    _slave = Fd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (_slave.get() < 0)
        throw BenchError(fmt::format("cannot open {}: {}", _slave_path, std::strerror(errno)));
    make_raw(_slave.get());
}

Pipe::Pipe(Kept kept) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw BenchError(fmt::format("cannot make a pipe: {}", std::strerror(errno)));
    _reading = Fd(ends[0]);
    _writing = Fd(ends[1]);
    const int relayed = kept == Kept::reading ? ends[0] : ends[1];
    // The flag affects this end alone; the existing flags are read first so that they are kept.
    fcntl(relayed, F_SETFL, fcntl(relayed, F_GETFL) | O_NONBLOCK);
}

}  // namespace bench
