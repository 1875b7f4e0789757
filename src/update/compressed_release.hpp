#pragma once

#include "base/binary.hpp"
#include "dialogue/image_plan.hpp"
#include "update/transfer_check.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelo2 {

// The release's images deflated once, before any instrument is reached, so
// that compressing never takes the line's time; shared by every instrument
// of a run.
class CompressedRelease {
public:
    CompressedRelease() = default;
    // Deflates each image file in data_dir, one thread for each, and fails
    // when a file no longer holds what its scan found.
    CompressedRelease(const std::filesystem::path& data_dir, const std::vector<Binary>& binaries,
                      const std::vector<ImageScan>& scans);

    // The gzip stream of the image file named, or nothing.
    std::shared_ptr<const std::string> of(const std::string& filename) const;

private:
    std::map<std::string, std::shared_ptr<const std::string>> _streams;
};

// length bytes of the image file at path from offset; fails when the file
// ends before them.
std::string image_bytes(const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length);

}  // namespace kelo2
