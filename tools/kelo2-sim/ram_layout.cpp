#include "ram_layout.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kelo2sim {

bool RamLayout::in_dram(std::uint64_t address, std::uint64_t length) const {
    return std::any_of(banks.begin(), banks.end(),
                       [&](const MemoryRange& bank) { return bank.holds(address, length); });
}

std::uint64_t RamLayout::room(std::uint64_t address) const {
    for (const MemoryRange& bank : banks) {
        if (bank.holds(address, 0))
            return bank.end() - address;
    }
    return 0;
}

std::uint64_t RamLayout::dram_size() const {
    std::uint64_t size = 0;
    for (const MemoryRange& bank : banks) size += bank.size;
    return size;
}

MemoryRange RamLayout::uboot_region() const {
    const std::uint64_t start = sp_start > stack_margin ? sp_start - stack_margin : 0;
    const std::uint64_t end = sp_start + room(sp_start);
    return {start, end - start};
}

std::optional<std::string> RamLayout::trespass(std::uint64_t address, std::uint64_t length) const {
    if (!in_dram(address, length))
        return std::string("outside DRAM");
    const MemoryRange own = uboot_region();
    if (own.overlaps(address, length))
        return fmt::format("into U-Boot's own memory (0x{:08x} to 0x{:08x})", own.start,
                           own.end() - 1);
    for (const MemoryRange& region : reserved) {
        if (region.overlaps(address, length))
            return fmt::format("into the reserved region 0x{:08x} to 0x{:08x}", region.start,
                               region.end() - 1);
    }
    return std::nullopt;
}

RamLayout instrument_ram_layout() {
    RamLayout layout;
    layout.banks = {{0, std::uint64_t{1} << 30}};
    layout.relocaddr = 0x3ff32000;
    layout.reloc_off = 0x3bf32000;  // from its link address, 0x04000000
    layout.sp_start = 0x3eb0fec0;
    layout.fdt_blob = layout.sp_start + 0x18;  // just above the stack, as on a Zynq
    // lmb would reserve U-Boot's own top of RAM.
    layout.reserved = {layout.uboot_region()};
    return layout;
}

RamLayout sandbox_ram_layout() {
    RamLayout layout;
    layout.banks = {{0, 0x20000000}};
    layout.reserved = {{0xd07000, 0x1000}, {0xd0a000, 0x2000}, {0x19fe6000, 0x601b000}};
    layout.relocaddr = 0x1f000000;
    layout.reloc_off = 0x0000559546902000;                   // the sandbox runs at a host address
    layout.sp_start = 0x19fe6000 + RamLayout::stack_margin;  // its top region as lmb reserves it
    layout.fdt_blob = 0x2afecdf0;
    return layout;
}

}  // namespace kelo2sim
