#include "update/image_install.hpp"

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "os/image_file.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace kelo2 {

namespace {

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
                               unsigned verbosity)
    : _conn(conn), _verifier(verifier), _data_dir(std::move(data_dir)), _verbosity(verbosity) {}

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
    ImagePlan carried = plan;
    _conn.transfer(app, _data_dir, carried);
    record.bytes_sent += carried.bytes_to_send();
    if (!carried.whole) {
        // RAM must now hold exactly the image: the runs inside what the
        // region held.
        const std::uint32_t in_ram = _conn.ram_crc32(app.dram, scan.size);
        if (in_ram != scan.crc32) {
            _conn.log_line(fmt::format(
                "{}: RAM does not hold the image after its changed pieces (CRC-32 {:08x}, the "
                "image has {:08x}): sending the whole image",
                app.prefix, in_ram, scan.crc32));
            carried = ImagePlan::whole_image(scan.size, plan.pieces);
            _conn.transfer(app, _data_dir, carried);
            record.bytes_sent += carried.bytes_to_send();
        }
    }
    if (verify && carried.whole) {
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

ImagePlan ImageInstaller::_whole(const Binary& app, std::uint64_t size, const char* why) {
    _conn.log_line(fmt::format("{}: {}: sending the whole image", app.prefix, why));
    return ImagePlan::whole_image(size);
}

}  // namespace kelo2
