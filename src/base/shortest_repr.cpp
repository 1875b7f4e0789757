/*
 * Turns a double into text in two stages: to_chars gives the shortest digits and a decimal
 * exponent, then these are laid out again with a point or in exponent form. NaN, infinities and
 * zero return before that.
 */
#include "base/shortest_repr.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelo2 {

std::string shortest_repr(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Taken from the sign bit because -0.0 < 0 is false; negative zero gives "-0.0".
    const std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0) {
        return sign + "0.0";
    }

    // Shortest round-trip digits in the form d.ddde±xx.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                      std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    const int exponent = std::atoi(text.c_str() + e + 1);

    if (exponent >= -4 && exponent < 16) {
        const int point = exponent + 1;  // digits before the point
        const auto count = static_cast<int>(digits.size());
        // 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros go in between.
        if (point <= 0) {
            return sign + "0." + std::string(static_cast<size_t>(-point), '0') + digits;
        }
        // 1500 has digits "15" and point 4: two zeros are appended, giving "1500.0".
        if (point >= count) {
            return sign + digits + std::string(static_cast<size_t>(point - count), '0') + ".0";
        }
        return sign + digits.substr(0, static_cast<size_t>(point)) + "." +
               digits.substr(static_cast<size_t>(point));
    }
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) {
        mantissa += "." + digits.substr(1);
    }
    return fmt::format("{}{}e{}{:02d}", sign, mantissa, exponent < 0 ? '-' : '+',
                       std::abs(exponent));
}

}  // namespace kelo2
