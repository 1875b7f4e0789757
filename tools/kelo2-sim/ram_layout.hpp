#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo2sim {

// A range of addresses: size bytes from start.
struct MemoryRange {
    std::uint64_t start = 0;
    std::uint64_t size = 0;

    std::uint64_t end() const { return start + size; }
    // Whether length bytes at address lie inside; an empty range at the end does.
    bool holds(std::uint64_t address, std::uint64_t length) const {
        return address >= start && address <= end() && length <= end() - address;
    }
    bool overlaps(std::uint64_t address, std::uint64_t length) const {
        return length > 0 && size > 0 && address < end() &&
               (start <= address || start - address < length);
    }
    bool operator==(const MemoryRange&) const = default;
};

// Where the boot loader has RAM and what of it is its own, as bdinfo shows
// it: the DRAM banks; where U-Boot relocated itself and how far it moved;
// the start of its stack, above which its stack, heap and code lie up to the
// end of that bank; its device tree; and the regions lmb counts as reserved
// (bdinfo's 2023 form lists them).
struct RamLayout {
    std::vector<MemoryRange> banks;
    std::vector<MemoryRange> reserved;
    std::uint64_t relocaddr = 0;
    std::uint64_t reloc_off = 0;
    std::uint64_t sp_start = 0;
    std::uint64_t fdt_blob = 0;

    // What the host must leave alone below the stack's start: the stack
    // grows down into it.
    static constexpr std::uint64_t stack_margin = std::uint64_t{1} << 20;

    // Whether length bytes at address lie inside one bank.
    bool in_dram(std::uint64_t address, std::uint64_t length) const;
    // The bytes from address to the end of its bank; 0 outside DRAM.
    std::uint64_t room(std::uint64_t address) const;
    // All the banks' sizes together.
    std::uint64_t dram_size() const;
    // U-Boot's own top of RAM: from stack_margin below sp_start to the end
    // of the bank that holds sp_start.
    MemoryRange uboot_region() const;
    // Why the host may not write length bytes at address (outside DRAM, into
    // U-Boot's own region or a reserved one); empty when it may.
    std::optional<std::string> trespass(std::uint64_t address, std::uint64_t length) const;
};

// The instrument's: one bank of 1 GiB at 0, U-Boot 2020.01 relocated to its
// top as on a Zynq-7000 board; lmb would reserve its own region alone.
RamLayout instrument_ram_layout();
// U-Boot 2023.01's sandbox's: 512 MiB at 0 and the three regions its lmb
// reserves.
RamLayout sandbox_ram_layout();

}  // namespace kelo2sim
