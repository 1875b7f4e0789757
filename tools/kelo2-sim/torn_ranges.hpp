#pragma once

#include <cstddef>
#include <map>

namespace kelo2sim {

// Which parts of the flash hold an image that was cut short, as the boot
// command finds them. A range is torn from the start of its erase until a
// write that starts at its offset completes; a write cut short by a power
// failure tears the range it was writing. Flash the simulator never erased
// counts as whole. The rule is by offset alone: the updater erases and
// writes each image at the same offset.
class TornRanges {
public:
    // Torn ranges by offset: their lengths.
    using Ranges = std::map<std::size_t, std::size_t>;

    void erasing(std::size_t offset, std::size_t length) { _torn[offset] = length; }
    void written(std::size_t offset) { _torn.erase(offset); }
    void write_cut(std::size_t offset, std::size_t length) { _torn.try_emplace(offset, length); }

    bool whole() const { return _torn.empty(); }
    const Ranges& ranges() const { return _torn; }

private:
    Ranges _torn;
};

}  // namespace kelo2sim
