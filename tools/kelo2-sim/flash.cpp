#include "flash.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

namespace kelo2sim {
namespace {

// The blocks the flash keeps in memory, whatever its erase sector.
constexpr std::size_t block_size = 64 * 1024;
const Bytes erased_block(block_size, '\xFF');

}  // namespace

Bytes read_flash_file(const std::filesystem::path& file) {
    std::error_code error;
    const auto file_size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in)
        throw SimError(fmt::format("cannot read the flash file {}", file.string()));
    if (file_size != Flash::size)
        throw SimError(fmt::format("the flash file {} holds {} bytes, not {}", file.string(),
                                   file_size, Flash::size));
    Bytes data(Flash::size, '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(data.size())))
        throw SimError(fmt::format("cannot read the flash file {}", file.string()));
    return data;
}

Flash::Flash(std::filesystem::path file, FlashPart part) : _file(std::move(file)), _part(part) {
    if (_part.erase_size == 0 || block_size % _part.erase_size != 0)
        throw SimError(fmt::format("no flash part erases {} bytes at a time", _part.erase_size));
    if (_file.empty())
        return;
    if (std::filesystem::exists(_file)) {
        const Bytes data = read_flash_file(_file);
        for (std::size_t at = 0; at < size; at += block_size) {
            if (data.compare(at, block_size, erased_block) != 0)
                _blocks.emplace(at / block_size, data.substr(at, block_size));
        }
        return;
    }
    std::ofstream out(_file, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < size; at += block_size)
        out.write(erased_block.data(), static_cast<std::streamsize>(block_size));
    out.close();
    if (!out)
        throw SimError(fmt::format("cannot create the flash file {}", _file.string()));
}

void Flash::erase(std::size_t offset, std::size_t length) {
    const std::size_t sector = erase_size();
    if (offset > size || length > size - offset || offset % sector || length % sector)
        throw SimError("flash erase outside the flash or not on erase sectors");
    for (std::size_t done = 0; done < length;) {
        const std::size_t at = offset + done;
        const std::size_t within = at % block_size;
        const std::size_t n = std::min(length - done, block_size - within);
        const auto block = _blocks.find(at / block_size);
        if (block != _blocks.end() && n == block_size)
            _blocks.erase(block);
        else if (block != _blocks.end())
            block->second.replace(within, n, n, '\xFF');
        done += n;
    }
    _store(offset, length);
}

void Flash::write(std::size_t offset, std::string_view data) {
    if (offset > size || data.size() > size - offset)
        throw SimError("flash write outside the flash");
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t at = offset + done;
        const std::size_t within = at % block_size;
        const std::size_t n = std::min(data.size() - done, block_size - within);
        auto [block, added] = _blocks.try_emplace(at / block_size, erased_block);
        for (std::size_t i = 0; i < n; ++i)
            block->second[within + i] =
                static_cast<char>(block->second[within + i] & data[done + i]);
        done += n;
    }
    _written[offset] = data.size();
    _store(offset, data.size());
}

Bytes Flash::read(std::size_t offset, std::size_t length) const {
    if (offset > size || length > size - offset)
        throw SimError("flash read outside the flash");
    Bytes result;
    result.reserve(length);
    while (result.size() < length) {
        const std::size_t at = offset + result.size();
        const std::size_t within = at % block_size;
        const std::size_t n = std::min(length - result.size(), block_size - within);
        const auto block = _blocks.find(at / block_size);
        if (block == _blocks.end())
            result.append(n, '\xFF');
        else
            result.append(block->second, within, n);
    }
    return result;
}

void Flash::_store(std::size_t offset, std::size_t length) {
    if (_file.empty() || length == 0)
        return;
    // Reads the range back instead of taking the caller's data, because after a write over
    // unerased bytes the flash holds the AND of old and new.
    const Bytes data = read(offset, length);
    // Opening for input as well as output keeps the existing contents; output alone would truncate
    // the file and lose everything outside the range.
    std::fstream out(_file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(data.data(), static_cast<std::streamsize>(length));
    out.close();
    if (!out)
        throw SimError(fmt::format("cannot write the flash file {}", _file.string()));
}

}  // namespace kelo2sim
