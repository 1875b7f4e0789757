#include "update/image_install.hpp"

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "base/gzip.hpp"
#include "base/path_text.hpp"
#include "os/image_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace kelo2 {

namespace {

// An image that does not shrink below this share of its size goes
// uncompressed: its unzip and check would cost more than the line saves.
constexpr double most_compressed_share = 0.95;
// The block of the transfer, which XMODEM fills up.
constexpr std::uint64_t xmodem_block = 1024;

// The CRC-32 of each piece of the image file's first size bytes.
std::vector<std::uint32_t> piece_crc32s(const std::filesystem::path& path, std::uint64_t size,
                                        std::uint64_t piece) {
    ImageSlice image(path, 0, size);
    std::vector<std::uint32_t> crcs;
    std::string bytes(piece, '\0');
    for (std::uint64_t offset = 0; offset < size; offset += piece) {
        const auto wanted = static_cast<std::streamsize>(std::min(piece, size - offset));
        image.read(bytes.data(), wanted);
        if (image.gcount() != wanted) {
            throw OsError(
                fmt::format("Cannot read {}: it ends before {} bytes", path_text(path), size));
        }
        crcs.push_back(crc32(std::string_view(bytes.data(), static_cast<std::size_t>(wanted))));
    }
    return crcs;
}

// "piece 3" or "pieces 3 to 5", counted from 1, and where they lie.
std::string run_text(const ImageRun& run, std::uint64_t piece) {
    const std::uint64_t first = run.offset / piece + 1;
    const std::uint64_t last = (run.offset + run.length - 1) / piece + 1;
    const std::string pieces = first == last ? fmt::format("piece {}", first)
                                             : fmt::format("pieces {} to {}", first, last);
    return fmt::format("{}: {:#x} bytes at offset {:#x}", pieces, run.length, run.offset);
}

}  // namespace

ImageInstaller::ImageInstaller(Connection& conn, Verifier& verifier, std::filesystem::path data_dir,
                               unsigned verbosity, const CompressedRelease* compressed)
    : _conn(conn),
      _verifier(verifier),
      _data_dir(std::move(data_dir)),
      _verbosity(verbosity),
      _compressed(compressed) {}

ImagePlan ImageInstaller::changes(const Binary& app, const ImageScan& scan) {
    if (_verifier.flash_holds_image(app, scan.size)) {
        return ImagePlan::nothing(scan.size);
    }
    const auto erase_size = _conn.boot_loader().erase_size;
    if (!erase_size) {
        return _whole(app, scan.size, "the flash did not report its erase size");
    }
    if (app.flash % *erase_size != 0) {
        return _whole(app, scan.size, "its region does not start on an erase sector");
    }
    const std::uint64_t piece = piece_length(*erase_size);
    ImagePlan plan;
    if (scan.size <= piece) {
        // One piece: the region's CRC-32 was the piece's.
        plan = plan_changed_pieces(scan.size, piece, {scan.crc32}, {~scan.crc32});
    } else {
        // The region is in RAM now, as the read for its CRC-32 left it.
        const std::vector<std::uint32_t> in_flash = _conn.ram_crc32s(app.dram, scan.size, piece);
        const std::vector<std::uint32_t> in_release =
            piece_crc32s(_data_dir / app.filename, scan.size, piece);
        plan = plan_changed_pieces(scan.size, piece, in_release, in_flash);
    }
    if (plan.pieces_differing == 0) {
        return _whole(app, scan.size, "its pieces match but the whole does not");
    }
    _conn.log_line(
        fmt::format("{}: {} of {} pieces differ", app.prefix, plan.pieces_differing, plan.pieces));
    if (plan.pieces_differing == plan.pieces) {
        return ImagePlan::whole_image(scan.size, plan.pieces);
    }
    if (_verbosity >= 1) {
        for (const ImageRun& run : plan.runs) {
            _conn.log_line(app.prefix + ": " + run_text(run, piece));
        }
    }
    return plan;
}

void ImageInstaller::install(const Binary& app, const ImageScan& scan, const ImagePlan& plan,
                             bool verify, ImageRecord& record) {
    if (plan.nothing_to_send()) {
        record.skipped = true;
        // Its variables still go into the environment that is saved.
        _conn.set_app_variables(app, scan.size);
        _conn.log_line(app.prefix + " already holds this release: skipped");
        return;
    }
    ImagePlan carried = _packed(app, scan, plan);
    _conn.transfer(app, _data_dir, carried);
    record.bytes_sent += carried.bytes_to_send();
    record.compressed = carried.compressed();
    if (!carried.whole) {
        // RAM must now hold exactly the image: the runs inside what the
        // region held.
        const std::uint32_t in_ram = _conn.ram_crc32(app.dram, scan.size);
        if (in_ram != scan.crc32) {
            _conn.log_line(fmt::format(
                "{}: RAM does not hold the image after its changed pieces (CRC-32 {:08x}, the "
                "image has {:08x}): sending the whole image",
                app.prefix, in_ram, scan.crc32));
            carried = _packed(app, scan, ImagePlan::whole_image(scan.size, plan.pieces));
            _conn.transfer(app, _data_dir, carried);
            record.bytes_sent += carried.bytes_to_send();
            record.compressed = carried.compressed();
        }
    }
    // A compressed image was checked in RAM after its unzip.
    if (verify && carried.whole && !carried.compressed()) {
        _verifier.after_transfer(app, scan.size);
    }
    _conn.program(app, carried);
    if (carried.pieces > 0) {
        record.pieces_written = carried.pieces_differing;
    }
    if (verify) {
        _verifier.after_write(app, scan.size);
        record.verified = true;
    }
}

ImagePlan ImageInstaller::_packed(const Binary& app, const ImageScan& scan, ImagePlan plan) {
    if (_compressed == nullptr || !_conn.boot_loader().unzip.value_or(false)) {
        return plan;
    }
    const std::filesystem::path path = _data_dir / app.filename;
    ImagePlan packed = plan;
    std::uint64_t compressed_bytes = 0;
    std::uint64_t largest = 0;
    for (ImageRun& run : packed.runs) {
        // The whole image was deflated before the instrument was reached.
        if (auto stream = plan.whole ? _compressed->of(app.filename) : nullptr) {
            run.gzip = std::move(stream);
            run.crc32 = scan.crc32;
        } else {
            const std::string bytes = image_bytes(path, run.offset, run.length);
            run.gzip = std::make_shared<const std::string>(gzip(bytes));
            run.crc32 = crc32(bytes);
        }
        compressed_bytes += run.gzip->size();
        largest = std::max<std::uint64_t>(largest, run.gzip->size());
    }
    const double ratio = static_cast<double>(compressed_bytes) /
                         static_cast<double>(std::max<std::uint64_t>(plan.bytes_to_send(), 1));
    if (ratio >= most_compressed_share) {
        _conn.log_line(
            fmt::format("{}: compresses to {:.2f} of its size only: sending it uncompressed",
                        app.prefix, ratio));
        return plan;
    }
    // XMODEM fills the last block of the stream up to its 1024 bytes.
    const std::uint64_t room = (largest + xmodem_block - 1) / xmodem_block * xmodem_block;
    const RamMap ram = _conn.boot_loader().ram.value_or(RamMap{});
    const auto scratch = find_scratch(ram, {app.dram, app.dram + scan.size}, room);
    if (!scratch) {
        _conn.log_line(fmt::format(
            "{}: RAM has no room for its {} compressed bytes clear of the image and the boot "
            "loader: sending it uncompressed",
            app.prefix, largest));
        return plan;
    }
    packed.scratch = *scratch;
    _conn.log_line(
        fmt::format("{}: sending {} bytes compressed ({:.2f} of its size) to unzip from {:#x}",
                    app.prefix, compressed_bytes, ratio, *scratch));
    return packed;
}

ImagePlan ImageInstaller::_whole(const Binary& app, std::uint64_t size, const char* why) {
    _conn.log_line(fmt::format("{}: {}: sending the whole image", app.prefix, why));
    return ImagePlan::whole_image(size);
}

}  // namespace kelo2
