/*
 * Decides whether two rates are close enough, and damages bytes one for one, so their number stays
 * the same.
 */
#include "rate_mismatch.hpp"

namespace kelo2sim {

bool rates_agree(std::uint64_t uart_rate, std::uint64_t host_rate) {
    const std::uint64_t difference =
        uart_rate > host_rate ? uart_rate - host_rate : host_rate - uart_rate;
    // In whole numbers: a host at 115200 accepts a difference of up to 3456.
    return difference * 100 <= host_rate * 3;
}

Bytes garbled(std::string_view bytes) {
    Bytes result(bytes);
    for (char& c : result) {
        const auto byte = static_cast<std::uint8_t>(c);
        c = static_cast<char>(byte < 0x80 ? byte ^ 0x80 : byte ^ 0x7F);
    }
    return result;
}

}  // namespace kelo2sim
