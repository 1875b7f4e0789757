#pragma once

#include "base/binary.hpp"

#include <vector>

namespace kelo2 {

// An image table: a release's images in upload order.
using Binaries = std::vector<Binary>;

// The release's image table: the two processor cores' images and the
// programmable logic's, each with its RAM address and its flash offset. It
// lives as long as the program; whatever takes it keeps it by reference.
const Binaries& release_binaries();

}  // namespace kelo2
