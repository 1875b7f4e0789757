#pragma once

#include "sim_types.hpp"
#include "torn_ranges.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string_view>

namespace kelo2sim {

// A kind of SPI NOR flash part: its name as "sf probe" reports it and the
// size of its erase sector.
struct FlashPart {
    std::string_view name;
    std::size_t erase_size;

    bool operator==(const FlashPart&) const = default;
};

// The instrument's kind of part, and the W25Q128 of U-Boot's sandbox.
inline constexpr FlashPart n25q128a{"n25q128a", 64 * 1024};
inline constexpr FlashPart w25q128{"w25q128", 4 * 1024};

// The instrument's 16 MiB SPI NOR flash, kept in a file when one is named.
// Like NOR flash, erasing sets bytes to 0xFF and writing can only clear bits:
// a byte written over an unerased one becomes the AND of both. Every change
// reaches the file before the call returns, so the file always shows what
// the instrument holds. In memory it keeps only the 64 KiB blocks that hold
// anything but 0xFF, so a new flash costs nothing; erasing a smaller sector
// sets its bytes in one to 0xFF. Its part decides the erase sector. Which of
// its ranges are torn (TornRanges) it keeps in memory only: a file counts as
// whole.
class Flash {
public:
    static constexpr std::size_t size = 16 * 1024 * 1024;
    static constexpr std::size_t default_erase_size = n25q128a.erase_size;
    static constexpr std::size_t page_size = 256;

    // Where each write went: the length of the last write at each offset.
    using Written = std::map<std::size_t, std::size_t>;

    // Without a file the flash lives in memory only. A missing file is
    // created erased; an existing one must be exactly `size` bytes.
    explicit Flash(std::filesystem::path file = {}, FlashPart part = n25q128a);

    const FlashPart& part() const { return _part; }
    std::size_t erase_size() const { return _part.erase_size; }

    // Each requires the range to lie inside the flash; erase also needs it
    // aligned to erase_size(). Fail with SimError when the file cannot be written.
    void erase(std::size_t offset, std::size_t length);
    void write(std::size_t offset, std::string_view data);
    Bytes read(std::size_t offset, std::size_t length) const;

    const Written& written() const { return _written; }
    // Kept by whoever erases and writes.
    TornRanges& torn() { return _torn; }
    const TornRanges& torn() const { return _torn; }

private:
    void _store(std::size_t offset, std::size_t length);

    std::filesystem::path _file;
    FlashPart _part;
    std::map<std::size_t, Bytes> _blocks;  // by block number, each 64 KiB long
    Written _written;
    TornRanges _torn;
};

// Reads a flash file as it is, without creating it.
Bytes read_flash_file(const std::filesystem::path& file);

}  // namespace kelo2sim
