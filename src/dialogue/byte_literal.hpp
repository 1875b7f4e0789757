#pragma once

#include <string>
#include <string_view>

namespace kelo2 {

// The one-line printable rendering of a byte string: b'...' with backslash
// escapes. Every reply check is made on it (reply_patterns.hpp) and every
// message that quotes a reply shows it.
std::string byte_literal(std::string_view bytes);

}  // namespace kelo2
