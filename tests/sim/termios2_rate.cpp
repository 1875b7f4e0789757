// Alone in its file: <asm/termbits.h> clashes with <termios.h>.
#include "sim/termios2_rate.hpp"

#include <asm/termbits.h>
#include <stdexcept>
#include <sys/ioctl.h>

namespace kelo2sim {

void set_termios2_rate(int fd, unsigned baud) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        throw std::runtime_error("TCGETS2 failed");
    // The rate bits of both directions are cleared before BOTHER goes in, or old bits would mix
    // with it. BOTHER makes the kernel take the numbers in c_ispeed and c_ospeed.
    settings.c_cflag =
        (settings.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &settings) != 0)
        throw std::runtime_error("TCSETS2 failed");
}

}  // namespace kelo2sim
