#pragma once

#include "ram_layout.hpp"
#include "sim_types.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace kelo2sim {

// The instrument's DRAM: its banks (by default one of 1 GiB from address
// 0), kept sparse so that images at 0x1000 and 0x10000000 cost only what
// they occupy. Bytes never written read as zero.
class Ram {
public:
    static constexpr std::uint64_t default_size = std::uint64_t{1} << 30;

    explicit Ram(std::vector<MemoryRange> banks = {{0, default_size}});

    // Whether length bytes at address lie inside one bank.
    bool contains(std::uint64_t address, std::uint64_t length) const;
    // The bytes from address to the end of its bank; 0 outside DRAM.
    std::uint64_t room(std::uint64_t address) const;
    // All the banks' sizes together.
    std::uint64_t size() const { return _size; }

    // Both require contains(address, length).
    void write(std::uint64_t address, std::string_view data);
    Bytes read(std::uint64_t address, std::size_t length) const;

private:
    static constexpr std::uint64_t _page_size = 64 * 1024;
    RamLayout _layout;  // its banks alone
    std::uint64_t _size;
    std::map<std::uint64_t, Bytes> _pages;  // by page number, each _page_size long
};

}  // namespace kelo2sim
