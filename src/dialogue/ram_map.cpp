#include "dialogue/ram_map.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace kelo2 {

namespace {

constexpr std::uint64_t mib = 0x100000;
// Below the stack's start, room for what the stack grows to.
constexpr std::uint64_t stack_room = mib;
// Below the relocation address, room for the boot loader's heap, its data
// and its stack, where the map does not say where they start.
constexpr std::uint64_t heap_room = 64 * mib;

constexpr std::uint64_t no_end = std::numeric_limits<std::uint64_t>::max();

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The hex number that text starts with, after an optional 0x.
std::optional<std::uint64_t> hex_at(std::string_view text) {
    text = trimmed(text);
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") {
        text.remove_prefix(2);
    }
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return n;
}

// The value of a "name = value" line whose name is the key, ignoring the
// spaces around both.
std::optional<std::uint64_t> value_of(std::string_view line, std::string_view key) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key) {
        return std::nullopt;
    }
    return hex_at(line.substr(equals + 1));
}

// A range that ends past its start and within 64 bits, from its first
// address and its size.
std::optional<AddressRange> sized(std::uint64_t start, std::uint64_t size) {
    if (size == 0 || size > no_end - start) {
        return std::nullopt;
    }
    return AddressRange{start, start + size};
}

// "[0x19fe6000-0x20000fff]" anywhere in the line: both ends included.
std::optional<AddressRange> bracketed(std::string_view line) {
    const auto open = line.find("[0x");
    const auto dash = line.find('-', open);
    if (open == std::string_view::npos || dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto first = hex_at(line.substr(open + 1, dash - open - 1));
    const auto last = hex_at(line.substr(dash + 1));
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    return sized(*first, *last - *first + 1);
}

}  // namespace

RamMap parse_bdinfo(std::string_view reply) {
    RamMap map;
    std::optional<std::uint64_t> bank_start;
    std::optional<std::uint64_t> reserved_base;
    while (!reply.empty()) {
        const auto newline = reply.find('\n');
        const std::string_view line = trimmed(reply.substr(0, newline));
        reply.remove_prefix(newline == std::string_view::npos ? reply.size() : newline + 1);

        if (const auto start = value_of(line, "-> start")) {
            bank_start = start;
        } else if (const auto size = value_of(line, "-> size")) {
            if (bank_start) {
                if (const auto bank = sized(*bank_start, *size)) {
                    map.banks.push_back(*bank);
                }
            }
            bank_start.reset();
        } else if (const auto relocaddr = value_of(line, "relocaddr")) {
            map.relocaddr = relocaddr;
        } else if (const auto stack = value_of(line, "sp start")) {
            map.stack = stack;
        } else if (line.substr(0, 9) == "reserved[") {
            if (const auto region = bracketed(line)) {
                map.reserved.push_back(*region);
            }
        } else if (line.substr(0, 13) == "reserved.reg[") {
            const auto equals = line.find('=');
            reserved_base =
                equals == std::string_view::npos ? std::nullopt : hex_at(line.substr(equals + 1));
        } else if (reserved_base && line.substr(0, 5) == ".size") {
            const auto equals = line.find('=');
            if (equals != std::string_view::npos) {
                if (const auto size = hex_at(line.substr(equals + 1))) {
                    if (const auto region = sized(*reserved_base, *size)) {
                        map.reserved.push_back(*region);
                    }
                }
            }
            reserved_base.reset();
        }
    }
    return map;
}

std::optional<std::uint64_t> find_scratch(const RamMap& map, AddressRange avoid,
                                          std::uint64_t length) {
    if (length == 0 || map.banks.empty()) {
        return std::nullopt;
    }
    std::vector<AddressRange> taken = map.reserved;
    taken.push_back(avoid);
    if (map.stack) {
        taken.push_back({*map.stack - std::min(*map.stack, stack_room), no_end});
    } else if (map.relocaddr) {
        taken.push_back({*map.relocaddr - std::min(*map.relocaddr, heap_room), no_end});
    } else {
        // Where the boot loader lives is not told: no place is known to be free.
        return std::nullopt;
    }
    std::vector<AddressRange> banks = map.banks;
    std::sort(banks.begin(), banks.end(),
              [](const auto& a, const auto& b) { return a.start < b.start; });
    // The room at a candidate is free when nothing taken overlaps it; else
    // the next candidate is past the end of what overlaps.
    const auto lowest_from = [&](std::uint64_t from) -> std::optional<std::uint64_t> {
        for (const AddressRange& bank : banks) {
            std::uint64_t at = std::max(from, bank.start);
            while (at <= no_end - mib) {
                at = (at + mib - 1) / mib * mib;
                if (at > bank.end || bank.end - at < length) {
                    break;
                }
                const AddressRange room{at, at + length};
                const auto in_way = std::find_if(taken.begin(), taken.end(),
                                                 [&](const auto& t) { return t.overlaps(room); });
                if (in_way == taken.end()) {
                    return at;
                }
                if (in_way->end == no_end || in_way->end <= at) {
                    break;
                }
                at = in_way->end;
            }
        }
        return std::nullopt;
    };
    if (const auto above = lowest_from(avoid.end)) {
        return above;
    }
    return lowest_from(0);
}

}  // namespace kelo2
