#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

// What the images of a benchmark release are made of.
enum class ReleaseKind {
    // Real ARM machine code for the two APU images and a bitstream model with
    // half its frames in use for the logic image.
    realistic_half,
    // The same with 90 % of the bitstream's frames in use.
    realistic_most,
    // Random bytes throughout, which deflate cannot shorten.
    incompressible,
};

inline constexpr std::array<ReleaseKind, 3> release_kinds = {
    ReleaseKind::realistic_half, ReleaseKind::realistic_most, ReleaseKind::incompressible};

// Its name in figures and folders: "realistic50", "realistic90" or "incompressible".
std::string_view release_name(ReleaseKind kind);

// The sizes of a release's three images, in its order.
struct ReleaseSizes {
    std::uint64_t apu0 = 0;  // cpu0.bin
    std::uint64_t apu1 = 0;  // cpu1.bin
    std::uint64_t pl = 0;    // kelo2.bit.conv
};

// The shipped release's sizes.
inline constexpr ReleaseSizes shipped_sizes{1'081'416, 258'120, 7'797'692};

// Where Debian's u-boot-qemu package puts its U-Boot builds, one folder each.
inline const std::filesystem::path debian_u_boot_dir = "/usr/lib/u-boot";

// The bytes of a release's images in its order (APU0, APU1, PL), the same
// every time. In a realistic release APU0 is U-Boot for QEMU's 64-bit ARM
// machine (u_boot_dir/qemu_arm64/u-boot.bin), APU1 the one for its 32-bit ARM
// machine (qemu_arm), each cut to its size or repeated from its start up to
// it, and PL a bitstream model.
std::array<std::string, 3> release_images(
    ReleaseKind kind, const ReleaseSizes& sizes = shipped_sizes,
    const std::filesystem::path& u_boot_dir = debian_u_boot_dir);

}  // namespace bench
