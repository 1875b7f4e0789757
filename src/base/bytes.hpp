#pragma once

#include <string>

namespace kelo2 {

// A byte string as it travels over the serial line. std::string holds any
// byte value and keeps its length, embedded zeros included.
using Bytes = std::string;

}  // namespace kelo2
