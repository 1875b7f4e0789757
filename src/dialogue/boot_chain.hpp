#pragma once

// What the program assumes of the instrument's boot chain (the application,
// the first-stage loader, U-Boot) wherever it listens to it: at the fast
// restart into the console and throughout the recovery.

namespace kelo2::boot_chain {

// The silence that ends what a stage prints in one go (a banner, a reply):
// longer than the USB-serial bridge holds bytes (its latency timer, 16 ms by
// default), shorter than any stage waits for its "stop".
inline constexpr double burst_gap_s = 0.1;

// How long a stage that took "stop" (or a restart) has to start printing:
// the first-stage loader loads U-Boot (and may load the logic) from flash
// first.
inline constexpr double next_stage_s = 3;

}  // namespace kelo2::boot_chain
