#pragma once

#include <filesystem>

namespace kelo2 {

// The file of the running executable, as the system reports it (not as the
// command line names it), with its symbolic links resolved: started through
// the link /usr/bin/update-firmware, the file the link points to. Works
// without /proc. Fails with an OsError.
std::filesystem::path executable_path();

}  // namespace kelo2
