// The line rate through termios2, which takes any rate (BOTHER) besides the
// standard B... codes. This file includes the kernel's termios definitions,
// which clash with the C library's <termios.h>, so it includes nothing that
// brings that in.

#include "serial/line_rate.hpp"

#include "base/debug.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <string>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kelo2 {

namespace {

// The standard codes of the rates a serial console uses; a driver may know
// only these.
constexpr std::array<std::pair<unsigned, unsigned>, 14> standard_rates{{
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {921600, B921600},
    {1000000, B1000000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {4000000, B4000000},
}};

[[noreturn]] void fail(const std::string& what, const std::string& device) {
    throw OsError("Cannot " + what + " serial device " + device + ": " + std::strerror(errno));
}

}  // namespace

template <typename Handle>
unsigned set_line_rate(Handle handle, const std::string& device, unsigned baud_rate) {
    termios2 settings{};
    if (ioctl(handle, TCGETS2, &settings) != 0) {
        fail("read the line settings of", device);
    }
    // The input rate follows the output rate (no code of its own).
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER;
    settings.c_ispeed = settings.c_ospeed = baud_rate;
    for (const auto& [rate, code] : standard_rates) {
        if (rate == baud_rate) {
            settings.c_cflag = (settings.c_cflag & ~CBAUD) | code;
        }
    }
    if (ioctl(handle, TCSETS2, &settings) != 0) {
        fail("set baud rate " + std::to_string(baud_rate) + " on", device);
    }
    if (ioctl(handle, TCGETS2, &settings) != 0) {
        fail("read the line settings of", device);
    }
    return settings.c_ospeed;
}

// A file descriptor is the handle of an open device here.
template unsigned set_line_rate(int, const std::string&, unsigned);

}  // namespace kelo2
