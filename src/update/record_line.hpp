#pragma once

#include "update/instrument_record.hpp"

#include <string>

namespace kelo2 {

// The record as one line of JSON Lines: one JSON object, its fields in a
// fixed order, and "\n". Times of day are ISO 8601 in UTC to the second, step
// times seconds to the millisecond, CRC-32s 8 lower-case hex digits, the
// update counters numbers; what the run did not reach is null.
std::string record_line(const InstrumentRecord& record);

}  // namespace kelo2
