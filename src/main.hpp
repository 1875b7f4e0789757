#pragma once

#include "binary.hpp"

#include <string>
#include <vector>

// The image table: the release's images in upload order.
using Binaries = std::vector<Binary>;
