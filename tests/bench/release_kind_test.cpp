#include "release_kind.hpp"
#include "process.hpp"

#include "base/gzip.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bench {
namespace {

constexpr ReleaseSizes small_sizes{17, 2, 40'000};

TEST(ReleaseKind, RealisticImagesAreUBootsMachineCodeCutOrRepeatedToTheirSizes) {
    const kelo2::TempDir u_boot;
    u_boot.write("qemu_arm64/u-boot.bin", "ABCDEFG");
    u_boot.write("qemu_arm/u-boot.bin", "xyz");
    const auto half = release_images(ReleaseKind::realistic_half, small_sizes, u_boot.path());
    const auto most = release_images(ReleaseKind::realistic_most, small_sizes, u_boot.path());
    for (const auto& images : {half, most}) {
        EXPECT_EQ(images[0], "ABCDEFGABCDEFGABC");
        EXPECT_EQ(images[1], "xy");
        EXPECT_EQ(images[2].size(), small_sizes.pl);
    }
    EXPECT_NE(half[2], most[2]) << "two bitstreams, not one";
    EXPECT_LT(kelo2::gzip(half[2]).size(), kelo2::gzip(most[2]).size()) << "fewer frames in use";
    EXPECT_EQ(release_images(ReleaseKind::realistic_half, small_sizes, u_boot.path()), half);
}

TEST(ReleaseKind, WithoutMachineCodeARealisticReleaseNamesWhatToInstall) {
    const kelo2::TempDir u_boot;
    u_boot.write("qemu_arm/u-boot.bin", "xyz");
    EXPECT_THROW_MSG(release_images(ReleaseKind::realistic_most, small_sizes, u_boot.path()),
                     BenchError,
                     "no machine code in " + (u_boot / "qemu_arm64/u-boot.bin").string() +
                         ": Debian's u-boot-qemu provides it (scripts/setup bench)");
}

TEST(ReleaseKind, IncompressibleImagesDoNotDeflate) {
    const kelo2::TempDir nothing;
    const auto images =
        release_images(ReleaseKind::incompressible, {100'000, 50'000, 200'000}, nothing.path());
    EXPECT_EQ(images[0].size(), 100'000U);
    EXPECT_EQ(images[1].size(), 50'000U);
    EXPECT_EQ(images[2].size(), 200'000U);
    for (const std::string& image : images) EXPECT_GT(kelo2::gzip(image).size(), image.size());
    EXPECT_NE(images[0].substr(0, 50'000), images[1]) << "each image its own";
}

}  // namespace
}  // namespace bench
