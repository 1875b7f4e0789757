#pragma once

#include "support/boot_loader_session.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace kelo2 {

// The sizes of the images of the release the instrument ships with.
inline constexpr std::array<std::size_t, 3> shipped_release_sizes{1'081'416, 258'120, 7'797'692};

// A release's data directory: version.h and three images, small unless sizes
// are given, compressible when asked. A run is given its path.
class ReleaseDir {
public:
    explicit ReleaseDir(const std::array<std::size_t, 3>& sizes = {3000, 2048, 1500},
                        bool compressible = false) {
        _dir.write("version.h",
                   "#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n");
        images = {write_image(_dir, "cpu0.bin", sizes[0], compressible),
                  write_image(_dir, "cpu1.bin", sizes[1], compressible),
                  write_image(_dir, "kelo2.bit.conv", sizes[2], compressible)};
    }

    // The data directory.
    const std::filesystem::path& path() const { return _dir.path(); }

    std::vector<Bytes> images;

private:
    TempDir _dir;
};

}  // namespace kelo2
