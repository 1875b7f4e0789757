#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelo2 {

// A stretch of an image: its offset from the image's start and its length,
// in bytes. A run that crosses the line compressed has its gzip stream,
// which the boot loader unzips into place, and the CRC-32 of its bytes,
// which RAM must then show.
struct ImageRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::shared_ptr<const std::string> gzip = {};
    std::uint32_t crc32 = 0;

    // The bytes that cross the line for it, framing left out.
    std::uint64_t bytes_on_line() const { return gzip ? gzip->size() : length; }

    bool operator==(const ImageRun&) const = default;
};

// What one image needs so that its flash region holds it: the runs of the
// image that are sent into RAM, each at the image's address plus its
// offset, and then erased and written in flash at the region's offset plus
// its own. No run: the region holds the image already. A whole plan is the
// one run of the whole image, sent and written as every image is when
// nothing is known of the flash.
struct ImagePlan {
    std::uint64_t size = 0;  // the image's
    bool whole = true;
    std::vector<ImageRun> runs;
    // When the region was compared piece by piece: the pieces in all, and
    // those that differ (in the runs).
    std::size_t pieces = 0;
    std::size_t pieces_differing = 0;
    // Where in RAM the compressed runs are sent before they are unzipped.
    std::uint64_t scratch = 0;

    bool nothing_to_send() const { return runs.empty(); }
    // The bytes that cross the line for the runs.
    std::uint64_t bytes_to_send() const;
    bool compressed() const { return !runs.empty() && runs.front().gzip != nullptr; }

    // The whole image; of pieces pieces, all written, when it was compared
    // piece by piece.
    static ImagePlan whole_image(std::uint64_t size, std::size_t pieces = 0);
    static ImagePlan nothing(std::uint64_t size);
};

// The length of the pieces by which an image's region is compared: a whole
// number of the flash's erase sectors, so that each piece can be erased
// alone, and at least 64 KiB, so that a large image takes a hundred or so
// comparisons rather than thousands.
std::uint64_t piece_length(std::uint64_t erase_size);

// The plan for an image of size bytes whose pieces of piece bytes (the last
// one what is left) have the CRC-32s in release, where the flash region's
// pieces have those in flash: the runs of consecutive pieces that differ.
// A piece's run that reaches the image's end ends there.
ImagePlan plan_changed_pieces(std::uint64_t size, std::uint64_t piece,
                              const std::vector<std::uint32_t>& release,
                              const std::vector<std::uint32_t>& flash);

}  // namespace kelo2
