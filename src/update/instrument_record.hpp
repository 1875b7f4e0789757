#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelo2 {

// One image of the release in an instrument's record. A step's time (in
// seconds) is kept once the step has ended well; empty for a step that did
// not happen or failed.
struct ImageRecord {
    std::string name;  // the image's prefix, "APU0"
    std::string file;  // its file name, "cpu0.bin"
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    bool verified = false;         // --verify checked it in RAM and in flash
    bool skipped = false;          // --only-changed found it in place and left it out
    std::uint64_t bytes_sent = 0;  // of the image, into RAM (without the transfer's framing)
    bool compressed = false;       // --compress sent it as a gzip stream that unzip inflated
    // With --only-changed, the pieces of its region that were erased and
    // written; empty when its region was not compared piece by piece.
    std::optional<std::size_t> pieces_written = {};
    std::optional<double> transfer_s = {};
    std::optional<double> erase_s = {};
    std::optional<double> write_s = {};
    std::optional<double> check_s = {};  // every CRC-32 check and flash read of it, added up
};

// How an instrument's run ended.
enum class RecordResult { updated, failed, interrupted, matches, differs, skipped };

// What one run of the program did with one instrument (--record): filled as
// the run goes, by the runner (the instrument, the times, the result) and by
// Apps (the release, what the boot loader told, each image's steps). What the
// run did not reach stays empty.
struct InstrumentRecord {
    std::string program_version;
    std::string release_version;  // "{logic}-{firmware}", "7-2.1"
    std::chrono::system_clock::time_point start_time{};
    std::chrono::system_clock::time_point end_time{};
    std::string port;                          // the device, as shown
    std::optional<std::string> serial_number;  // of the port's USB bridge, when known
    std::optional<std::string> boot_loader_version;
    std::optional<std::string> updates_before;  // the counter firmware_updates as read
    std::optional<std::string> updates_after;   // and as set
    std::vector<ImageRecord> images;            // in table order
    RecordResult result = RecordResult::failed;
    std::optional<std::string> message;  // a failure's
    // The step of the dialogue whose command was sent last: "restart"
    // (into the boot loader), an image's "transfer", "erase", "write" or
    // "check", or "finish" (the counter, the environment, the reset); and
    // the image of an image's step. An interrupted run's record names them.
    std::optional<std::string> step;
    std::optional<std::string> step_image;
};

}  // namespace kelo2
