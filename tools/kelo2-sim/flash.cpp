#include "flash.hpp"

#include <fmt/format.h>

#include <fstream>

namespace kelo2sim {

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

Flash::Flash(std::filesystem::path file) : _file(std::move(file)) {
    if (!_file.empty() && std::filesystem::exists(_file)) {
        _data = read_flash_file(_file);
        return;
    }
    _data.assign(size, '\xFF');
    if (!_file.empty()) {
        std::ofstream out(_file, std::ios::binary | std::ios::trunc);
        out.write(_data.data(), static_cast<std::streamsize>(_data.size()));
        out.close();
        if (!out)
            throw SimError(fmt::format("cannot create the flash file {}", _file.string()));
    }
}

void Flash::erase(std::size_t offset, std::size_t length) {
    if (offset > size || length > size - offset || offset % erase_size || length % erase_size)
        throw SimError("flash erase outside the flash or not on erase blocks");
    _data.replace(offset, length, length, '\xFF');
    _store(offset, length);
}

void Flash::write(std::size_t offset, std::string_view data) {
    if (offset > size || data.size() > size - offset)
        throw SimError("flash write outside the flash");
    for (std::size_t i = 0; i < data.size(); ++i)
        _data[offset + i] = static_cast<char>(_data[offset + i] & data[i]);
    _store(offset, data.size());
}

Bytes Flash::read(std::size_t offset, std::size_t length) const {
    if (offset > size || length > size - offset)
        throw SimError("flash read outside the flash");
    return _data.substr(offset, length);
}

void Flash::_store(std::size_t offset, std::size_t length) {
    if (_file.empty() || length == 0)
        return;
    std::fstream out(_file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(_data.data() + offset, static_cast<std::streamsize>(length));
    out.close();
    if (!out)
        throw SimError(fmt::format("cannot write the flash file {}", _file.string()));
}

}  // namespace kelo2sim
