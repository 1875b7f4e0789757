#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelo2 {

// A stretch of addresses from start up to, not including, end.
struct AddressRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool overlaps(const AddressRange& other) const {
        return start < other.end && other.start < end;
    }
    bool operator==(const AddressRange&) const = default;
};

// Where the boot loader's RAM is and what of it the boot loader holds, as
// its bdinfo reports: the DRAM banks; the memory map's reserved regions
// (releases since about 2021); its relocation address and, on older ARM
// releases, its stack's start. U-Boot relocates itself to the top of RAM,
// its heap and stack below it.
struct RamMap {
    std::vector<AddressRange> banks;
    std::vector<AddressRange> reserved;
    std::optional<std::uint64_t> relocaddr;
    std::optional<std::uint64_t> stack;
};

// The map that a bdinfo reply tells: the lines "DRAM bank", "-> start",
// "-> size", "relocaddr", "sp start", and the memory map's reserved regions
// in either form ("reserved[2]\t[0x18c61000-0x20000fff], ..." or
// "reserved.reg[0x2].base = 0x..." with ".size = 0x..." after it). What it
// does not tell stays empty.
RamMap parse_bdinfo(std::string_view reply);

// The lowest address, on a 1 MiB boundary, of length bytes of RAM that lie
// in one bank and clear of avoid, of every reserved region and of the
// boot loader's own top of RAM: preferably above avoid, else below it.
// Nothing when there is no such room. The boot loader's part starts 1 MiB
// below its stack, or, where the stack is not told, 64 MiB below its
// relocation address, room for its heap.
std::optional<std::uint64_t> find_scratch(const RamMap& map, AddressRange avoid,
                                          std::uint64_t length);

}  // namespace kelo2
