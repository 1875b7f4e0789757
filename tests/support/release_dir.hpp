#pragma once

#include "cli/main.hpp"
#include "support/boot_loader_session.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <vector>

namespace kelo2 {

// The sizes of the images of the release the instrument ships with.
inline constexpr std::array<std::size_t, 3> shipped_release_sizes{1'081'416, 258'120, 7'797'692};

// The release in a working directory: version.h and three images, small
// unless sizes are given. The data directory is fixed from it while the
// test runs.
class ReleaseDir {
public:
    explicit ReleaseDir(const std::array<std::size_t, 3>& sizes = {3000, 2048, 1500})
        : _before(std::filesystem::current_path()) {
        _dir.write("prebuilt/version.h",
                   "#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n");
        images = {write_image(_dir, "prebuilt/cpu0.bin", sizes[0]),
                  write_image(_dir, "prebuilt/cpu1.bin", sizes[1]),
                  write_image(_dir, "prebuilt/kelo2.bit.conv", sizes[2])};
        std::filesystem::current_path(_dir.path());
        init_data_dir();
    }
    ~ReleaseDir() {
        std::filesystem::current_path(_before);
        init_data_dir();
    }
    ReleaseDir(const ReleaseDir&) = delete;
    ReleaseDir& operator=(const ReleaseDir&) = delete;

    std::vector<Bytes> images;

private:
    TempDir _dir;
    std::filesystem::path _before;
};

}  // namespace kelo2
