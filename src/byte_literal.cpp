/*
 * Spells raw bytes as a b-prefixed quoted literal, so that whatever they hold becomes one line of
 * printable ASCII.
 */
#include "byte_literal.hpp"

#include <fmt/format.h>

std::string byte_literal(std::string_view bytes) {
    // Single quotes, unless the bytes hold a single quote and no double one.
    const bool has_single = bytes.find('\'') != std::string_view::npos;
    const bool has_double = bytes.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';

    std::string out;
    // Room for the b and two quotes; escapes may still make it grow.
    out.reserve(bytes.size() + 3);
    out += 'b';
    out += quote;
    for (const char c : bytes) {
        // Where char is signed, 0xFF would be -1; the cast makes it 255, written \xff.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}
