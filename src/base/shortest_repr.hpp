#pragma once

#include <string>

namespace kelo2 {

// The shortest decimal that reads back as the same double. Zero and values
// from 0.0001 up to below 1e16 are written with a point and at least one digit
// after it (0.0, 2.0, 0.25812); others in exponent form (1e-05, 9.9e-05, 1e+16).
std::string shortest_repr(double value);

}  // namespace kelo2
