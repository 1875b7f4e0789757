#pragma once

#include "main.hpp"
#include "support/boot_loader_session.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <vector>

namespace kelo2 {

// The release in a working directory: version.h and three small images. The
// data directory is fixed from it while the test runs.
class ReleaseDir {
public:
    ReleaseDir() : _before(std::filesystem::current_path()) {
        _dir.write("prebuilt/version.h",
                   "#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n");
        images = {write_image(_dir, "prebuilt/cpu0.bin", 3000),
                  write_image(_dir, "prebuilt/cpu1.bin", 2048),
                  write_image(_dir, "prebuilt/kelo2.bit.conv", 1500)};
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
