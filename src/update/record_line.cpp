#include "update/record_line.hpp"

#include "base/utc_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kelo2 {

namespace {

using Json = nlohmann::ordered_json;

// Tests presence, not content: a present but empty string stays "" and does not become null.
template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Seconds to the millisecond.
Json seconds(const std::optional<double>& value) {
    // For example 1.23456 becomes 1234.56, rounds to 1235 and is written as 1.235.
    return value ? Json(std::round(*value * 1000) / 1000) : Json(nullptr);
}

// The counter's decimal digits as a number; as they are in the unlikely case
// that they pass what a number holds.
Json counter(const std::optional<std::string>& digits) {
    if (!digits) {
        return nullptr;
    }
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t n = 0;
    for (const char digit : *digits) {
        const auto value = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, as n * 10 + value would wrap round unnoticed. With n at
        // 1844674407370955161, a next digit 5 just fits the limit 18446744073709551615, while a 6
        // lowers the bound to 1844674407370955160 and the text is returned instead.
        if (n > (limit - value) / 10) {
            return *digits;
        }
        n = n * 10 + value;
    }
    return n;
}

const char* result_text(RecordResult result) {
    switch (result) {
        case RecordResult::updated:
            return "updated";
        case RecordResult::failed:
            return "failed";
        case RecordResult::interrupted:
            return "interrupted";
        case RecordResult::matches:
            return "matches";
        case RecordResult::differs:
            return "differs";
        case RecordResult::skipped:
            return "skipped";
    }
    return "failed";
}

Json image_json(const ImageRecord& image) {
    return {
        {"name", image.name},
        {"file", image.file},
        {"size", image.size},
        {"crc32", fmt::format("{:08x}", image.crc32)},
        {"verified", image.verified},
        {"skipped", image.skipped},
        {"bytes_sent", image.bytes_sent},
        {"compressed", image.compressed},
        {"pieces_written", or_null(image.pieces_written)},
        {"transfer_s", seconds(image.transfer_s)},
        {"erase_s", seconds(image.erase_s)},
        {"write_s", seconds(image.write_s)},
        {"check_s", seconds(image.check_s)},
    };
}

}  // namespace

// The dump adds no line breaks and escapes those inside strings, so the "\n" at the end is the
// only one and a record stays one line.
std::string record_line(const InstrumentRecord& record) {
    // Made an array explicitly, so that a record without images gives [] and not null.
    Json images = Json::array();
    for (const ImageRecord& image : record.images) {
        images.push_back(image_json(image));
    }
    // step keeps the last step begun even after a run that ended otherwise, so it is written only
    // for an interrupted one.
    const bool interrupted = record.result == RecordResult::interrupted;
    const Json line = {
        {"program_version", record.program_version},
        {"release_version", record.release_version},
        {"start_time", utc_text(record.start_time)},
        {"end_time", utc_text(record.end_time)},
        {"port", record.port},
        {"serial_number", or_null(record.serial_number)},
        {"boot_loader_version", or_null(record.boot_loader_version)},
        {"updates_before", counter(record.updates_before)},
        {"updates_after", counter(record.updates_after)},
        {"images", images},
        {"result", result_text(record.result)},
        {"message", or_null(record.message)},
        {"interrupted_step", interrupted ? or_null(record.step) : nullptr},
        {"interrupted_image", interrupted ? or_null(record.step_image) : nullptr},
    };
    // Text that is not UTF-8 (a reply's bytes in a message) is replaced, not
    // refused.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kelo2
