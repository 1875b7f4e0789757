#pragma once

#include "ram_layout.hpp"
#include "sim_types.hpp"

#include <cstdint>

namespace kelo2sim {

// How bdinfo prints the board: as U-Boot 2020.01 on a 32-bit ARM board
// (8-digit addresses, U-Boot's stack start, no lmb), or as U-Boot 2023.01's
// 64-bit sandbox (16-digit addresses and lmb's memory and reserved regions).
enum class BdinfoForm { arm_2020, sandbox_2023 };

// What bdinfo prints for the layout with the console at baud, each line
// ended by CR LF.
Bytes bdinfo_text(const RamLayout& layout, BdinfoForm form, std::uint64_t baud);

}  // namespace kelo2sim
