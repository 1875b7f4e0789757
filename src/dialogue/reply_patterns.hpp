#pragma once

#include <cstdint>
#include <string>

namespace kelo2 {

// The patterns by which the dialogue checks the boot loader's replies, each
// matched by match_reply on a receive window's byte-literal rendering. The
// first group, where there is one, is the part of the reply the dialogue uses.
namespace reply_pattern {

inline constexpr const char* tavrin_version = "^.*tavrin_ver=([-_0-9.]+)";
inline constexpr const char* firmware_updates = "^.*firmware_updates=([0-9]+)";
inline constexpr const char* saveenv_done = "^.*Writing to SPI flash[.][.][.]done";
// The status word of the last flash report of its kind in the window.
inline constexpr const char* erase_status = "^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Erased: ([A-Z]+)";
inline constexpr const char* write_status = "^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Written: ([A-Z]+)";
inline constexpr const char* read_status = "^.*SF: [0-9]+ bytes @ 0x[0-9A-Z]+ Read: ([A-Z]+)";

// The eight hex digits of the CRC-32 of the RAM from first to last, both
// included: the region is named, so that a reply to another one does not pass.
std::string ram_crc32(std::uint32_t first, std::uint32_t last);

}  // namespace reply_pattern

}  // namespace kelo2
