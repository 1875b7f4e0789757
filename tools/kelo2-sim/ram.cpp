#include "ram.hpp"

#include <algorithm>
#include <utility>

namespace kelo2sim {

Ram::Ram(std::vector<MemoryRange> banks) {
    _layout.banks = std::move(banks);
    _size = _layout.dram_size();
}

bool Ram::contains(std::uint64_t address, std::uint64_t length) const {
    return _layout.in_dram(address, length);
}

std::uint64_t Ram::room(std::uint64_t address) const { return _layout.room(address); }

void Ram::write(std::uint64_t address, std::string_view data) {
    // Checked before the loop, so a write that does not fit changes nothing.
    if (!contains(address, data.size()))
        throw SimError("RAM write outside DRAM");
    while (!data.empty()) {
        // 100 bytes written at 0xFFF0 put 16 at the end of page 0 and 84 at the start of page 1.
        const std::uint64_t within = address % _page_size;
        const std::size_t n = std::min<std::uint64_t>(data.size(), _page_size - within);
        auto [page, added] = _pages.try_emplace(address / _page_size);
        // A new page is an empty string and needs its full length before bytes are copied into it.
        if (added)
            page->second.assign(_page_size, '\0');
        std::copy_n(data.begin(), n, page->second.begin() + static_cast<std::ptrdiff_t>(within));
        data.remove_prefix(n);
        address += n;
    }
}

Bytes Ram::read(std::uint64_t address, std::size_t length) const {
    if (!contains(address, length))
        throw SimError("RAM read outside DRAM");
    Bytes result;
    result.reserve(length);
    while (result.size() < length) {
        const std::uint64_t within = address % _page_size;
        const std::size_t n = std::min<std::uint64_t>(length - result.size(), _page_size - within);
        // Looked up without inserting, so reading untouched memory costs no page.
        const auto page = _pages.find(address / _page_size);
        if (page == _pages.end())
            result.append(n, '\0');
        else
            result.append(page->second, within, n);
        address += n;
    }
    return result;
}

}  // namespace kelo2sim
