#include "update/recorder.hpp"

#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "base/program_version.hpp"
#include "os/append_file.hpp"
#include "update/record_line.hpp"

#include <algorithm>
#include <utility>

namespace kelo2 {

Recorder::Recorder(std::filesystem::path file, SerialNumber serial_number, Clock& clock)
    : _file(std::move(file)), _serial_number(std::move(serial_number)), _clock(clock) {
    if (const std::error_code error = append_to_file(_file, {})) {
        OsError failure("Cannot open the record file " + path_text(_file) + ": " + error.message());
        failure.set_hint(
            "Hint: give --record a file that you may write, in a folder that exists; nothing "
            "was sent to any instrument.");
        throw failure;
    }
}

InstrumentRecord Recorder::begin(const std::string& device) const {
    InstrumentRecord record;
    record.program_version = program_version;
    record.start_time = _clock.utc_now();
    record.port = device;
    record.serial_number = _serial_number(device);
    return record;
}

void Recorder::end(InstrumentRecord& record, RecordResult result,
                   std::optional<std::string> message) {
    record.end_time = _clock.utc_now();
    // all_of is true for an empty list, so without the first test an update that recorded no
    // images would count as skipped.
    const bool every_image_skipped =
        !record.images.empty() &&
        std::all_of(record.images.begin(), record.images.end(),
                    [](const ImageRecord& image) { return image.skipped; });
    record.result =
        result == RecordResult::updated && every_image_skipped ? RecordResult::skipped : result;
    record.message = std::move(message);

    const std::string line = record_line(record);
    // The line is built before locking; the lock covers just the append, so records ending
    // together are written one after another.
    const std::lock_guard lock(_lock);
    if (const std::error_code error = append_to_file(_file, line)) {
        throw OsError("Cannot write the record to " + path_text(_file) + ": " + error.message());
    }
}

}  // namespace kelo2
