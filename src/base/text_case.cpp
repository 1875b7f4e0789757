/*
 * Maps a string's own copy in place, byte by byte, so its length never changes.
 */
#include "base/text_case.hpp"

#include <algorithm>

namespace kelo2 {

namespace {

// Plain range checks keep the result independent of the locale and leave bytes from 0x80 up alone.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii_lower);
    return text;
}

std::string upper_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), ascii_upper);
    return text;
}

}  // namespace kelo2
