#pragma once

#include "sim_types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kelo2sim {

// A line typed at the boot-loader console.
struct TypedLine {
    std::string text;
    bool interrupted = false;  // ended by Ctrl-C rather than Enter
};

// The console's line input: echoes each typed character, takes CR and LF
// each as Enter (echoed as CR LF), Backspace or DEL to erase, Ctrl-C to
// abandon the line. As U-Boot's line editing does, an escape starts a key
// sequence: ESC '[' or ESC 'O' and one byte more are an editing key (not
// kept), while ESC and any other byte enter the line as they are, so that
// a Ctrl-C right after an escape does not abandon it. Other control
// characters are ignored; a line longer than max_length rings the bell
// instead of growing.
class LineEditor {
public:
    static constexpr std::size_t max_length = 1024;

    // Takes one byte, writing its echo to out; returns the line when the
    // byte ends it.
    std::optional<TypedLine> type(std::uint8_t byte, Bytes& out);

private:
    void _add(char byte, Bytes& out);

    std::string _line;
    std::string _escape;  // the key sequence begun, if any
};

}  // namespace kelo2sim
