#pragma once

#include "update/instrument_record.hpp"

#include <string>

namespace kelo2 {

// What an interrupted run left on its instrument, told from the run's record
// (the step whose command was sent last, the images' steps that ended), for
// the lines that tell the person what to do.
struct Interruption {
    // Where the run stood and what the instrument holds: "while erasing
    // APU0's flash: the instrument's firmware is incomplete".
    std::string state;
    // Whether its flash was changed, so that it needs --recover before it is
    // switched off; else it keeps its firmware.
    bool changed = false;
    // Whether the run was an update; a comparison, which --recover does not
    // take, leaves only the restart to do.
    bool updating = true;
};

// The interruption of an update (comparing false) or a comparison, which
// writes nothing.
Interruption interruption_of(const InstrumentRecord& record, bool comparing);

// The line of a run on one instrument: "Interrupted while erasing APU0's
// flash: the instrument's firmware is incomplete; run the same command with
// --recover before switching it off".
std::string interrupted_line(const Interruption& interruption);

// What became of the instrument on device, for the summary of several:
// "interrupted while erasing APU0's flash: ...; update it with
// update-firmware --recover -p {device} before switching it off".
std::string interrupted_verdict(const std::string& device, const Interruption& interruption);

// A station's line for the instrument on device: "{device}: interrupted while
// erasing APU0's flash: ...; update it with update-firmware --recover -p
// {device} before switching it off".
std::string interrupted_report(const std::string& device, const Interruption& interruption);

}  // namespace kelo2
