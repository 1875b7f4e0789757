#include "serial/exclusive_open.hpp"

#include "base/debug.hpp"
#include "serial/port_in_use.hpp"
#include "serial/serial_device.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelo2 {

namespace {

std::string open_failure(const std::string& device, int error) {
    return "Cannot open serial device " + device + ": " + std::system_category().message(error);
}

// The holder of the flock() lock on the device at path, as the kernel's
// table of locks tells it; nothing known when the table cannot be read.
PortHolder lock_holder(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return {};
    }
    std::ifstream table("/proc/locks");
    const std::string locks{std::istreambuf_iterator<char>(table),
                            std::istreambuf_iterator<char>()};
    const std::optional<long> pid =
        flock_holder(locks, {major(file.st_dev), minor(file.st_dev), file.st_ino});
    return {.pid = pid, .this_program = pid && *pid == static_cast<long>(::getpid())};
}

// Raw, 8 bits, no parity checks, the receiver on, modem lines ignored: what
// Asio's own open sets.
bool make_raw(int fd) {
    termios line{};
    if (::tcgetattr(fd, &line) != 0) {
        return false;
    }
    ::cfmakeraw(&line);
    line.c_iflag |= IGNPAR;
    line.c_cflag |= CREAD | CLOCAL;
    return ::tcsetattr(fd, TCSANOW, &line) == 0;
}

}  // namespace

// The lock comes before anything changes on the port: a port that another
// copy holds keeps its settings and hears nothing. A port in exclusive mode
// refuses the open itself (EBUSY), for any user but root.
void open_exclusively(boost::asio::serial_port& port, const std::string& device) {
    const std::string path = system_device_path(device);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY) {
            throw OsError(port_in_use_message(device, lock_holder(path)));
        }
        throw OsError(open_failure(device, error));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw OsError(port_in_use_message(device, lock_holder(path)));
        }
        throw OsError(open_failure(device, error));
    }
    if (::ioctl(fd, TIOCEXCL) != 0 || !make_raw(fd)) {
        // The exclusive mode outlives the descriptor on a terminal whose
        // other side stays open (a pseudo-terminal): it is ended first.
        const int error = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw OsError(open_failure(device, error));
    }
    boost::system::error_code ec;
    port.assign(fd, ec);
    if (ec) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw OsError("Cannot open serial device " + device + ": " + ec.message());
    }
}

// The kernel keeps a terminal's exclusive mode while any side of it stays
// open: a pseudo-terminal's master, for one, keeps it past the last close of
// its slave side, where it would refuse the next open of any user but root.
// A serial device's mode ends with its last close.
void end_exclusive_use(boost::asio::serial_port& port) noexcept {
    if (port.is_open()) {
        ::ioctl(port.native_handle(), TIOCNXCL);
    }
}

}  // namespace kelo2
