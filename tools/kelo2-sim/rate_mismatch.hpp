#pragma once

#include "sim_types.hpp"

#include <cstdint>
#include <string_view>

namespace kelo2sim {

// Whether bytes cross a serial line intact between a UART at uart_rate and a
// host at host_rate: only while the two lie within 3 % of the host's rate.
bool rates_agree(std::uint64_t uart_rate, std::uint64_t host_rate);

// What bytes become on a line whose ends' rates disagree, always the same
// way: every byte arrives with its top bit set and never as itself (ASCII
// gains its top bit, other bytes have their low seven bits inverted), so no
// garbled byte is a CR, an ESC or an XMODEM control byte.
Bytes garbled(std::string_view bytes);

}  // namespace kelo2sim
