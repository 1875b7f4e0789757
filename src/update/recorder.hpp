#pragma once

#include "os/clock.hpp"
#include "update/instrument_record.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kelo2 {

// Keeps a record of each instrument's run (--record) in a file of JSON Lines
// (see record_line): the file is opened to append each record as one line
// when that instrument's run ends, so that runs and instruments share it.
class Recorder {
public:
    // The USB serial number of the bridge behind a device, when known.
    using SerialNumber = std::function<std::optional<std::string>(const std::string& device)>;

    // Opens the file for appending once, making it when missing and writing
    // nothing, so that a file that cannot take records fails the run before
    // any instrument: an OsError "Cannot open the record file {file}:
    // {reason}". clock gives the times of day in UTC; it must outlive the
    // recorder.
    Recorder(std::filesystem::path file, SerialNumber serial_number, Clock& clock);

    // The record of a run on device that begins now.
    InstrumentRecord begin(const std::string& device) const;
    // Ends the record now with its result and a failure's message, and
    // appends it to the file. An update that left out every image ends as
    // skipped. Fails with an OsError "Cannot write the record to {file}:
    // {reason}" when the file cannot take it.
    void end(InstrumentRecord& record, RecordResult result, std::optional<std::string> message);

private:
    std::filesystem::path _file;
    SerialNumber _serial_number;
    Clock& _clock;
    std::mutex _lock;  // of the file: one record at a time
};

}  // namespace kelo2
