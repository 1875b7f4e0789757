/*
 * Asks isatty about the descriptors, so a stream's replaced buffer changes nothing.
 */
#include "os/terminal.hpp"

#include <unistd.h>

namespace kelo2 {

bool error_stream_is_terminal() { return isatty(STDERR_FILENO) != 0; }

bool output_stream_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace kelo2
