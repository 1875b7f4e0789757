#pragma once

#include <string>
#include <string_view>

namespace kelo2 {

// The bytes as one gzip member, deflated at zlib's best level, a megabyte
// at a time on threads of their own: the stream that U-Boot's unzip
// inflates.
std::string gzip(std::string_view bytes);

}  // namespace kelo2
