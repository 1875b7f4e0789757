// Alone in its file: <asm/termbits.h>, which has the rate as a number
// (termios2), clashes with <termios.h>.
#include "pty_host_rate.hpp"

#include "sim_types.hpp"

#include <fmt/format.h>

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace kelo2sim {

unsigned PtyHostRate::baud() const {
    termios2 settings{};
    if (ioctl(_master, TCGETS2, &settings) != 0)
        throw SimError(fmt::format("cannot read the port's rate: {}", std::strerror(errno)));
    return settings.c_ospeed;
}

}  // namespace kelo2sim
