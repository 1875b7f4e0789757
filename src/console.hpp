#pragma once

namespace kelo2 {

// Clears the console through the system's shell ("cls" on Windows, "clear"
// elsewhere); the command's outcome is ignored.
void clear_screen();

// Waits for the user through the system's shell: "pause" on Windows, which
// waits for a key; "read reply" elsewhere, which waits for a line of input.
// The command's outcome is ignored.
void wait_for_user();

}  // namespace kelo2
