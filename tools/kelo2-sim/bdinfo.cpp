#include "bdinfo.hpp"

#include <fmt/format.h>

#include <string_view>

namespace kelo2sim {
namespace {

// A 32-bit ARM board keeps its MMU table in the top 64 KiB of RAM, and its
// interrupt stack just above the stack's start.
constexpr std::uint64_t tlb_size = 0x10000;
constexpr std::uint64_t irq_sp_above = 0x10;
// The sandbox's device tree's size.
constexpr std::uint64_t sandbox_fdt_size = 0x3f40;

class Lines {
public:
    explicit Lines(int digits) : _digits(digits) {}

    // A name and a number as U-Boot's print_num shows them.
    void number(std::string_view name, std::uint64_t value) {
        text(fmt::format("{:<12}= 0x{:0{}x}", name, value, _digits));
    }
    void text(std::string_view line) {
        _out += line;
        _out += "\r\n";
    }
    Bytes take() { return std::move(_out); }

private:
    int _digits;
    Bytes _out;
};

void print_banks(Lines& lines, const RamLayout& layout) {
    for (std::size_t i = 0; i < layout.banks.size(); ++i) {
        lines.number("DRAM bank", i);
        lines.number("-> start", layout.banks[i].start);
        lines.number("-> size", layout.banks[i].size);
    }
}

// lmb's regions as lmb_dump_all shows them.
void print_lmb_regions(Lines& lines, std::string_view name,
                       const std::vector<MemoryRange>& regions) {
    lines.text(fmt::format(" {}.cnt  = {:#x}", name, regions.size()));
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const MemoryRange& r = regions[i];
        lines.text(fmt::format(" {}[{}]\t[{:#x}-{:#x}], 0x{:08x} bytes flags: 0", name, i, r.start,
                               r.end() - 1, r.size));
    }
}

Bytes arm_2020(const RamLayout& layout, std::uint64_t baud) {
    Lines lines(8);
    lines.number("arch_number", 0);
    lines.number("boot_params", 0);
    print_banks(lines, layout);
    lines.text(fmt::format("{:<12}= {} bps", "baudrate", baud));
    const std::uint64_t top = layout.banks.empty() ? 0 : layout.banks.back().end();
    lines.number("TLB addr", top - tlb_size);
    lines.number("relocaddr", layout.relocaddr);
    lines.number("reloc off", layout.reloc_off);
    lines.number("irq_sp", layout.sp_start + irq_sp_above);
    lines.number("sp start", layout.sp_start);
    lines.text("Early malloc usage: 6e0 / 800");
    lines.number("fdt_blob", layout.fdt_blob);
    return lines.take();
}

Bytes sandbox_2023(const RamLayout& layout, std::uint64_t baud) {
    Lines lines(16);
    lines.number("boot_params", 0);
    print_banks(lines, layout);
    lines.number("flashstart", 0);
    lines.number("flashsize", 0);
    lines.number("flashoffset", 0);
    lines.text(fmt::format("{:<12}= {} bps", "baudrate", baud));
    lines.number("relocaddr", layout.relocaddr);
    lines.number("reloc off", layout.reloc_off);
    lines.text("Build       = 64-bit");
    lines.text("current eth = host_lo");
    lines.text("ethaddr     = 02:00:11:22:33:44");
    lines.text("IP addr     = 192.0.2.1");
    lines.number("fdt_blob", layout.fdt_blob);
    lines.number("new_fdt", layout.fdt_blob);
    lines.number("fdt_size", sandbox_fdt_size);
    lines.text("Video       = lcd inactive");
    lines.text("lmb_dump_all:");
    print_lmb_regions(lines, "memory", layout.banks);
    print_lmb_regions(lines, "reserved", layout.reserved);
    lines.text("devicetree  = board");
    return lines.take();
}

}  // namespace

Bytes bdinfo_text(const RamLayout& layout, BdinfoForm form, std::uint64_t baud) {
    return form == BdinfoForm::arm_2020 ? arm_2020(layout, baud) : sandbox_2023(layout, baud);
}

}  // namespace kelo2sim
