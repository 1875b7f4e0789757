#pragma once

#include "base/bytes.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace kelo2 {

// Tells, byte by byte, when a receive window holds the whole answer to the
// command sent last: its echo and, after the echo, a mark at the start of a
// line. The mark is the boot loader's prompt, printed when a command is done,
// or for loadx the receiver's first XMODEM request ("C" or NAK). Looking
// only after the echo keeps the leftovers of earlier commands, which may
// still arrive first, from ending the window.
class ReplyEnd {
public:
    enum class Mark { prompt, request };

    ReplyEnd(std::string command, Mark mark);

    // Whether window, which has grown by one byte since the last call (the
    // first call sees its first byte), now ends with the mark after the echo.
    bool reached(const Bytes& window);

private:
    std::string _command;
    Mark _mark;
    std::optional<std::size_t> _echo_end;  // where the echo ended in the window
};

// Whether window ends with the receiver's XMODEM request ("C" or NAK) at the
// start of a line.
bool ends_in_request(const Bytes& window);

// Whether window ends with the boot loader's prompt at the start of a line:
// the boot loader is done and waits for a command.
bool ends_at_prompt(const Bytes& window);

}  // namespace kelo2
