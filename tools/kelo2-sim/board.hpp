#pragma once

#include "bdinfo.hpp"
#include "ram_layout.hpp"

#include <cstdint>

namespace kelo2sim {

// The instrument's processor board as its boot loader knows it: where its
// RAM is and what of it U-Boot keeps, how bdinfo shows that, and how fast
// its processor inflates (unzip) and checksums (crc32).
struct Board {
    // A Cortex-A9 boot loader's inflate, in bytes put out a second.
    static constexpr std::uint64_t default_unzip_bytes_per_second = 20'000'000;
    // Its table-driven CRC-32.
    static constexpr std::uint64_t default_crc32_bytes_per_second = 100'000'000;

    RamLayout ram = instrument_ram_layout();
    BdinfoForm bdinfo_form = BdinfoForm::arm_2020;
    std::uint64_t unzip_bytes_per_second = default_unzip_bytes_per_second;  // 0: at once
    std::uint64_t crc32_bytes_per_second = default_crc32_bytes_per_second;  // 0: at once
};

}  // namespace kelo2sim
