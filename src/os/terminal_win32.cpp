#include "os/terminal.hpp"

#include <windows.h>

namespace kelo2 {

// Only a console has a console mode; a file, a pipe or no handle at all fails.
bool error_stream_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kelo2
