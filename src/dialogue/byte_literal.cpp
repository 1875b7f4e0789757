#include "dialogue/byte_literal.hpp"

#include <cstddef>
#include <cstring>

namespace kelo2 {

namespace {

// How one byte is written between the quotes: itself, or an escape of up to
// four characters.
struct Escape {
    char text[4];
    std::size_t size;
};

// Indexed by the byte; a plain array, so that a lookup is no call even in
// builds that inline little.
struct EscapeTable {
    Escape of[256];
};

constexpr EscapeTable escapes_within(char quote) {
    constexpr char hex[] = "0123456789abcdef";
    EscapeTable table{};
    for (std::size_t c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        Escape& escape = table.of[c];
        if (ch == '\\' || ch == quote) {
            escape = {{'\\', ch}, 2};
        } else if (ch == '\t') {
            escape = {{'\\', 't'}, 2};
        } else if (ch == '\n') {
            escape = {{'\\', 'n'}, 2};
        } else if (ch == '\r') {
            escape = {{'\\', 'r'}, 2};
        } else if (c < 0x20 || c >= 0x7F) {
            escape = {{'\\', 'x', hex[c >> 4], hex[c & 0xF]}, 4};
        } else {
            escape = {{ch}, 1};
        }
    }
    return table;
}

// Looked up byte by byte: a window of tens of kilobytes is rendered for each
// reply check, so the rendering is written straight into its buffer.
constexpr EscapeTable within_single_quotes = escapes_within('\'');
constexpr EscapeTable within_double_quotes = escapes_within('"');

}  // namespace

std::string byte_literal(std::string_view bytes) {
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    const EscapeTable& escapes = quote == '"' ? within_double_quotes : within_single_quotes;

    // Room for every byte's longest escape, so that each may be copied whole.
    std::string out(4 * bytes.size() + 3, '\0');
    char* at = out.data();
    *at++ = 'b';
    *at++ = quote;
    for (const char ch : bytes) {
        const Escape& escape = escapes.of[static_cast<unsigned char>(ch)];
        std::memcpy(at, escape.text, sizeof escape.text);
        at += escape.size;
    }
    *at++ = quote;
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

}  // namespace kelo2
