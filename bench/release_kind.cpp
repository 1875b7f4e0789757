#include "release_kind.hpp"

#include "bitstream_model.hpp"
#include "image_file.hpp"
#include "process.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace bench {
namespace {

// The file's bytes cut to size, or repeated from its start until there are
// size of them.
std::string cut_or_repeated(const std::filesystem::path& source, std::uint64_t size) {
    std::ifstream in(source, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty())
        throw BenchError(fmt::format(
            "no machine code in {}: Debian's u-boot-qemu provides it (scripts/setup bench)",
            source.string()));
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    while (out.size() < size)
        out.append(bytes, 0, std::min<std::size_t>(bytes.size(), size - out.size()));
    return out;
}

}  // namespace

std::string_view release_name(ReleaseKind kind) {
    switch (kind) {
        case ReleaseKind::realistic_half:
            return "realistic50";
        case ReleaseKind::realistic_most:
            return "realistic90";
        case ReleaseKind::incompressible:
            break;
    }
    return "incompressible";
}

std::array<std::string, 3> release_images(ReleaseKind kind, const ReleaseSizes& sizes,
                                          const std::filesystem::path& u_boot_dir) {
    if (kind == ReleaseKind::incompressible)
        return {random_bytes(sizes.apu0, 7), random_bytes(sizes.apu1, 8),
                random_bytes(sizes.pl, 9)};
    const BitstreamModel model{kind == ReleaseKind::realistic_half ? 0.5 : 0.9, 2027};
    return {cut_or_repeated(u_boot_dir / "qemu_arm64" / "u-boot.bin", sizes.apu0),
            cut_or_repeated(u_boot_dir / "qemu_arm" / "u-boot.bin", sizes.apu1),
            bitstream(model, static_cast<std::size_t>(sizes.pl))};
}

}  // namespace bench
