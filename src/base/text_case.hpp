#pragma once

#include <string>

namespace kelo2 {

// The text with its ASCII letters in lower or upper case; other bytes, UTF-8
// sequences among them, stay as they are.
std::string lower_case(std::string text);
std::string upper_case(std::string text);

}  // namespace kelo2
