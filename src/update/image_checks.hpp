#pragma once

#include "base/binary.hpp"

#include <cstdint>

namespace kelo2 {

// Checks that an image upload runs at two points of each image; a failed
// check throws and so ends the upload there.
class ImageChecks {
public:
    virtual ~ImageChecks() = default;

    // The image of size bytes is in RAM; nothing of it is in flash yet.
    virtual void after_transfer(const Binary& app, std::uint64_t size) = 0;
    // The boot loader reported the image's flash region written.
    virtual void after_write(const Binary& app, std::uint64_t size) = 0;
};

}  // namespace kelo2
