#pragma once

#include <cstdint>

namespace kelo2sim {

// The rate of the instrument's console, at which its UART starts.
inline constexpr std::uint64_t console_baud = 921600;

// The reference clock of the instrument's UART when not told otherwise.
inline constexpr std::uint64_t default_uart_clock = 100'000'000;

// The rate a UART was asked for, and the rate it runs at.
struct UartSpeed {
    std::uint64_t baud;  // asked for
    unsigned rate;       // what its clock makes of that

    bool operator==(const UartSpeed&) const = default;
};

// A Zynq-style UART makes only its reference clock divided by whole numbers:
// clock / (CD * (BDIV + 1)), CD from 1 to 65535, BDIV from 4 to 255. The
// rate it runs at when asked for baud (from 1) is the makeable rate closest
// to it, rounded to a whole number.
unsigned uart_rate(std::uint64_t clock, std::uint64_t baud);

// How far rate lies from reference, in percent of reference (from 1).
double percent_off(std::uint64_t rate, std::uint64_t reference);

}  // namespace kelo2sim
