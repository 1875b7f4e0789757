#pragma once

#include "base/binary.hpp"
#include "dialogue/connection.hpp"
#include "output/output.hpp"
#include "serial/latency_timer.hpp"
#include "update/compressed_release.hpp"
#include "update/image_table.hpp"
#include "update/instrument_record.hpp"
#include "update/transfer_check.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelo2 {

// One region of the SPI flash during the flash-layout check.
struct Chunk {
    std::string name;
    std::uint64_t start;
    std::uint64_t end_plus_one;
};

// Makes the connection to the instrument on device, which reports to output,
// at the verbosity and pace given.
using ConnectionFactory = std::function<std::unique_ptr<Connection>(
    Output& output, const std::string& device, unsigned verbosity, Pace pace)>;
// The latency timer of a serial device's driver in ms, when known (see
// latency_timer_ms).
using LatencyLookup = std::function<std::optional<unsigned>(const std::string& device)>;

// How the images are installed or compared.
struct UpdateSettings {
    std::filesystem::path data_dir = {};     // the folder that holds the image files
    std::string version_file = "version.h";  // the version file's name in data_dir
    std::string fw_version = {};             // the release's version text, for the banner
    unsigned verbosity = 0;
    Pace pace = Pace::steady;                    // the connections'
    unsigned transfer_baud = console_baud_rate;  // the line's rate during each transfer
    // An update first reads back each image's flash region and leaves out
    // the images that it already holds.
    bool only_changed = false;
    // Each image goes compressed where the boot loader can unzip it.
    bool compress = false;
    // An update first finds the instrument wherever an interrupted update
    // left it (Connection::recover_upload) instead of restarting it.
    bool recover = false;
    // Replaces the real serial connection (the tests' scripted instrument in
    // virtual time); empty means the real one.
    ConnectionFactory connect = {};
    // Reads a device's latency timer for the hint shown at verbosity 1 and
    // above.
    LatencyLookup latency_timer = latency_timer_ms;
};

// The image set of a release and what is done with it: the checks that need
// no instrument, made once, and then the update or comparison of one
// instrument, made once for each (see FleetUpdate, which runs them).
class Apps {
public:
    // Everything the checks show goes to output. binaries is kept by
    // reference: the image table outlives the Apps.
    Apps(Output& output, const Binaries& binaries, UpdateSettings settings);
    // A temporary table would not outlive the Apps.
    Apps(Output&, Binaries&&, UpdateSettings) = delete;

    // The checks that need no instrument, made once before any port is
    // opened: each announces the release, fails on the first file that does
    // not match the release's manifest (when it has one), on the first image
    // that is missing, overlaps an earlier region or starts off a 0x20000 boundary
    // (showing the images' statistics lines) or that the boot loader could
    // not receive intact, and gives what the one read of each image found, in
    // table order. With compress, check_for_update then deflates the images.
    std::vector<ImageScan> check_for_update();
    std::vector<ImageScan> check_for_compare();

    // Whether the user stopped the run; asked at every read, write and second
    // of a wait.
    using StopCheck = std::function<bool()>;
    // The dialogue with the instrument on device, which reports to output;
    // scans are what the checks gave. update_device restarts it into its
    // boot loader (with recover, finds it wherever it was left), programs
    // every image in table order and has it reset; a failure after the boot
    // loader answered carries a hint to recover; with verify, each image is
    // checked by its CRC-32 in RAM after its transfer and in flash after its
    // write; with only_changed, an image whose region already holds it (by
    // CRC-32) is logged "{prefix} already holds this release: skipped" and
    // only its variables are set, and of one that differs only the pieces
    // that differ are sent and written (ImageInstaller); with compress, it
    // asks the boot loader for unzip once it answers, and sends what it can
    // compressed. compare_device restarts it into its boot
    // loader, reads every image's flash region back and compares it with the
    // image by its CRC-32, logging the verdict of each, then has it reset,
    // writing nothing; it tells whether every region holds its image. Once
    // stopped, each says so, closes its port and fails with Interrupted.
    // Each fills record as it goes, whether it ends well or not: the
    // release's version and images, each image's steps and their times, and
    // what the boot loader told.
    void update_device(Output& output, const std::string& device,
                       const std::vector<ImageScan>& scans, bool verify, InstrumentRecord& record,
                       const StopCheck& stopped = {});
    bool compare_device(Output& output, const std::string& device,
                        const std::vector<ImageScan>& scans, InstrumentRecord& record,
                        const StopCheck& stopped = {});

protected:
    // Fails on the first file that does not match the release's manifest;
    // at verbosity 1 and above says when the release had one.
    void _check_manifest();
    // Fails on the first image that is missing, overlaps an earlier region
    // or starts off a 0x20000 boundary; prints the images' statistics lines.
    void _sanity_check_apps();
    void _output_app_stats(const Binary& app, std::uint64_t size);
    // Fails on the first image that the boot loader could not receive
    // intact (see first_truncated_block). Gives what the one read of each
    // image found, in table order.
    std::vector<ImageScan> _check_transfers();

private:
    // The connection to the instrument on device; at verbosity 1 and above
    // followed by the latency-timer hint, when the device has one.
    std::unique_ptr<Connection> _open_connection(Output& output, const std::string& device,
                                                 const StopCheck& stopped);
    // The image file of a row inside the data directory.
    std::filesystem::path _image_path(const Binary& app) const;
    // Puts the release's version and its images, as the scans found them, in
    // the record.
    void _record_release(InstrumentRecord& record, const std::vector<ImageScan>& scans) const;

    Output& _output;
    const Binaries& _binaries;
    std::filesystem::path _data_dir;
    std::string _version_file;
    std::string _fw_version;
    unsigned _verbosity;
    Pace _pace;
    unsigned _transfer_baud;
    bool _only_changed;
    bool _compress;
    bool _recover;
    CompressedRelease _compressed;  // once check_for_update has made it
    ConnectionFactory _connect;
    LatencyLookup _latency_timer;
};

}  // namespace kelo2
