/*
 * Turns typed bytes into finished lines, one byte a call: an escape sequence under way takes the
 * byte first, then come the control keys, and what is left joins the line and is echoed.
 */
#include "line_editor.hpp"

namespace kelo2sim {

std::optional<TypedLine> LineEditor::type(std::uint8_t byte, Bytes& out) {
    constexpr std::uint8_t ctrl_c = 0x03, backspace = 0x08, esc = 0x1B, del = 0x7F;
    if (!_escape.empty()) {
        if (_escape.size() == 1 && (byte == '[' || byte == 'O')) {
            _escape += static_cast<char>(byte);
        } else if (_escape.size() == 1) {
            // Both go through _add(), so even a CR here becomes text and does not end the line.
            _add(static_cast<char>(esc), out);
            _add(static_cast<char>(byte), out);
            _escape.clear();
        } else {
            // The third byte is dropped whatever it is, Enter and Ctrl-C included.
            _escape.clear();
        }
        return std::nullopt;
    }
    if (byte == esc) {
        _escape = static_cast<char>(esc);
        return std::nullopt;
    }
    if (byte == '\r' || byte == '\n') {
        out += "\r\n";
        return TypedLine{std::exchange(_line, {}), false};
    }
    if (byte == ctrl_c) {
        out += "<INTERRUPT>\r\n";
        _line.clear();
        return TypedLine{{}, true};
    }
    if (byte == backspace || byte == del) {
        if (!_line.empty()) {
            _line.pop_back();
            out += "\b \b";
        }
        return std::nullopt;
    }
    // Done before the check below, which would drop a tab.
    if (byte == '\t')
        byte = ' ';
    if (byte < 0x20)
        return std::nullopt;
    _add(static_cast<char>(byte), out);
    return std::nullopt;
}

void LineEditor::_add(char byte, Bytes& out) {
    if (_line.size() >= max_length) {
        out += '\a';
        return;
    }
    _line += byte;
    out += byte;
}

}  // namespace kelo2sim
