#include "update/compressed_release.hpp"

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "base/gzip.hpp"
#include "base/path_text.hpp"
#include "os/image_file.hpp"

#include <fmt/format.h>

#include <future>

namespace kelo2 {

CompressedRelease::CompressedRelease(const std::filesystem::path& data_dir,
                                     const std::vector<Binary>& binaries,
                                     const std::vector<ImageScan>& scans) {
    std::vector<std::future<std::shared_ptr<const std::string>>> streams;
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        streams.push_back(std::async(std::launch::async, [&, i] {
            const std::filesystem::path path = data_dir / binaries[i].filename;
            const std::string bytes = image_bytes(path, 0, scans[i].size);
            if (crc32(bytes) != scans[i].crc32) {
                throw RuntimeError(fmt::format(
                    "{} changed while it was being read: check the release and run again",
                    path_text(path)));
            }
            return std::make_shared<const std::string>(gzip(bytes));
        }));
    }
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        _streams[binaries[i].filename] = streams[i].get();
    }
}

std::shared_ptr<const std::string> CompressedRelease::of(const std::string& filename) const {
    const auto it = _streams.find(filename);
    return it == _streams.end() ? nullptr : it->second;
}

std::string image_bytes(const std::filesystem::path& path, std::uint64_t offset,
                        std::uint64_t length) {
    ImageSlice slice(path, offset, length);
    std::string bytes(length, '\0');
    slice.read(bytes.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(slice.gcount()) != length) {
        throw OsError(fmt::format("Cannot read {}: it ends before {} bytes", path_text(path),
                                  offset + length));
    }
    return bytes;
}

}  // namespace kelo2
