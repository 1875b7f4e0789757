#include "os/terminal.hpp"

#include <windows.h>

namespace kelo2 {

namespace {

// Only a console has a console mode; a file, a pipe or no handle at all fails.
bool is_console(DWORD standard_handle) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(standard_handle), &mode) != 0;
}

}  // namespace

bool error_stream_is_terminal() { return is_console(STD_ERROR_HANDLE); }

bool output_stream_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

}  // namespace kelo2
