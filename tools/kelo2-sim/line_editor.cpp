#include "line_editor.hpp"

namespace kelo2sim {

std::optional<TypedLine> LineEditor::type(std::uint8_t byte, Bytes& out) {
    constexpr std::uint8_t ctrl_c = 0x03, backspace = 0x08, del = 0x7F;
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
    if (byte == '\t')
        byte = ' ';
    if (byte < 0x20)
        return std::nullopt;
    if (_line.size() >= max_length) {
        out += '\a';
        return std::nullopt;
    }
    _line += static_cast<char>(byte);
    out += static_cast<char>(byte);
    return std::nullopt;
}

}  // namespace kelo2sim
