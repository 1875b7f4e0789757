#pragma once

#include "base/binary.hpp"
#include "dialogue/connection.hpp"
#include "serial/latency_timer.hpp"
#include "output/output.hpp"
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

// The image set of one update, and the update itself.
class Apps {
public:
    // Makes the update's one Connection, which reports to output, from a
    // device name, the verbosity and the pace.
    using ConnectionFactory = std::function<std::unique_ptr<Connection>(
        Output& output, const std::string& device, unsigned verbosity, Pace pace)>;
    // The latency timer of a serial device's driver in ms, when known (see
    // latency_timer_ms).
    using LatencyLookup = std::function<std::optional<unsigned>(const std::string& device)>;

    // Everything the update shows goes to output. binaries is kept by
    // reference: the image table outlives the Apps. device, when given, is
    // used instead of searching for the instrument. pace is the
    // connection's. connect replaces the real
    // serial connection (the tests' scripted instrument in virtual time);
    // empty means the real one. latency_timer reads the device's latency
    // timer for the hint shown at verbosity 1 and above.
    Apps(Output& output, const std::vector<Binary>& binaries, std::filesystem::path data_dir,
         std::string fw_version, unsigned verbosity = 0, Pace pace = Pace::steady,
         std::optional<std::string> device = std::nullopt, ConnectionFactory connect = {},
         LatencyLookup latency_timer = latency_timer_ms);
    // A temporary table would not outlive the Apps.
    Apps(Output&, std::vector<Binary>&&, std::filesystem::path, std::string, unsigned = 0,
         Pace = Pace::steady, std::optional<std::string> = std::nullopt, ConnectionFactory = {},
         LatencyLookup = latency_timer_ms) = delete;

    // Checks the image set, finds the instrument, restarts it into its boot
    // loader, programs every image in table order, and has it reset. With
    // verify, each image is checked by its CRC-32 in RAM after its transfer
    // and in flash after its write.
    void update(bool verify = false);
    // Checks the image set like update, restarts the instrument into its boot
    // loader, reads every image's flash region back and compares it with the
    // image by its CRC-32, logging the verdict of each, then has it reset.
    // Nothing is written. Tells whether every region holds its image.
    bool compare();

    // The two halves of update and compare, for several instruments: the
    // checks that need no instrument, once, which announce the release and
    // give what the one read of each image found; then the dialogue with one
    // instrument on device, which reports to output and, once stopped says
    // so, closes its port and fails with Interrupted.
    using StopCheck = std::function<bool()>;
    std::vector<ImageScan> check_for_update();
    std::vector<ImageScan> check_for_compare();
    void update_device(Output& output, const std::string& device,
                       const std::vector<ImageScan>& scans, bool verify,
                       const StopCheck& stopped = {});
    bool compare_device(Output& output, const std::string& device,
                        const std::vector<ImageScan>& scans, const StopCheck& stopped = {});

protected:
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
    // The device given, or else the one instrument found.
    std::string _the_device() const;
    // The image file of a row inside the data directory.
    std::filesystem::path _image_path(const Binary& app) const;

    Output& _output;
    const std::vector<Binary>& _binaries;
    std::filesystem::path _data_dir;
    std::string _fw_version;
    unsigned _verbosity;
    Pace _pace;
    std::optional<std::string> _device;
    ConnectionFactory _connect;
    LatencyLookup _latency_timer;
};

}  // namespace kelo2
