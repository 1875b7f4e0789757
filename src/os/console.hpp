#pragma once

#include <memory>

namespace kelo2 {

// Clears the console through the system's shell ("cls" on Windows, "clear"
// elsewhere) when standard output is one: a file or a pipe gets no control
// codes. Elsewhere than on Windows the terminal's type must be known too
// (TERM set), without which "clear" knows no codes and complains. The
// command's outcome is ignored.
void clear_screen();

// Waits for the user through the system's shell: "pause" on Windows, which
// waits for a key; "read reply" elsewhere, which waits for a line of input.
// The command's outcome is ignored.
void wait_for_user();

// Whether the program is the only process on its console: on Windows, when
// Explorer started it (a double-click), in a console window of its own that
// closes as the program ends; not from a Command Prompt, PowerShell or a
// script, which share their console with it. Always false elsewhere.
bool console_is_own();

// While it lives, standard output and standard error show the program's text
// (UTF-8, folder names in any language among it) as it is where they are a
// console. On Windows a console decodes bytes by its code page, the system's
// OEM one, and the C library's own writes convert by the ANSI one: there the
// text goes to the console as UTF-16 instead, which it shows whatever its
// code page, and the console's settings stay as the user has them. Output to
// a file or a pipe stays UTF-8 bytes. A terminal elsewhere decodes UTF-8
// itself, and nothing changes.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    struct Streams;
    std::unique_ptr<Streams> _streams;  // what was changed, to put back; empty when nothing was
};

}  // namespace kelo2
