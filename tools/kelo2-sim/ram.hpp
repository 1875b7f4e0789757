#pragma once

#include "sim_types.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

namespace kelo2sim {

// The instrument's DRAM: 1 GiB from address 0, kept sparse so that images
// at 0x1000 and 0x10000000 cost only what they occupy. Bytes never written
// read as zero.
class Ram {
public:
    static constexpr std::uint64_t size = std::uint64_t{1} << 30;

    static bool contains(std::uint64_t address, std::uint64_t length) {
        return address <= size && length <= size - address;
    }

    // Both require contains(address, length).
    void write(std::uint64_t address, std::string_view data);
    Bytes read(std::uint64_t address, std::size_t length) const;

private:
    static constexpr std::uint64_t _page_size = 64 * 1024;
    std::map<std::uint64_t, Bytes> _pages;  // by page number, each _page_size long
};

}  // namespace kelo2sim
