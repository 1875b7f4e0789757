/*
 * Clears and waits through shell commands, and leaves the standard streams untouched.
 */
#include "os/console.hpp"

#include "os/terminal.hpp"

#include <cstdlib>

namespace kelo2 {

void clear_screen() {
    const char* type = std::getenv("TERM");
    if (!output_stream_is_terminal() || type == nullptr || *type == '\0') {
        return;
    }
    [[maybe_unused]] const int status = std::system("clear");
}

void wait_for_user() { [[maybe_unused]] const int status = std::system("read reply"); }

bool console_is_own() { return false; }

// The unique_ptr member needs a complete type where the destructor is defined, hence this empty
// one.
struct Utf8Console::Streams {};

Utf8Console::Utf8Console() = default;

Utf8Console::~Utf8Console() = default;

}  // namespace kelo2
