#pragma once

namespace kelo2 {

// Whether the program's standard error is a terminal (on Windows a console),
// where a person reads it as it is written; not when it goes to a file or a
// pipe.
bool error_stream_is_terminal();

// The same for standard output.
bool output_stream_is_terminal();

}  // namespace kelo2
