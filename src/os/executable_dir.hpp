#pragma once

#include <filesystem>

namespace kelo2 {

// The directory of the running executable, as the system reports it (not as
// the command line names it). Fails with an OsError.
std::filesystem::path executable_dir();

}  // namespace kelo2
