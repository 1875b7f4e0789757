#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo2 {

// The one-line printable rendering of a byte string: b'...' with backslash
// escapes. Every reply check is made on it and every message that quotes a
// reply shows it.
std::string byte_literal(std::string_view bytes);

// Matches pattern against the rendering from its start, ignoring case.
// Gives the text of the first group when it matches (empty when the pattern
// has no group), nothing otherwise.
std::optional<std::string> match_reply(const std::string& pattern, std::string_view rendering);

}  // namespace kelo2
