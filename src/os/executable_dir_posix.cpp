/*
 * Resolves the /proc/self/exe link, which Linux points at the running program's file, and drops
 * the file name from the result.
 */
#include "os/executable_dir.hpp"

#include "base/debug.hpp"

#include <system_error>

namespace kelo2 {

std::filesystem::path executable_dir() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw OsError("Cannot find the program's own directory: " + error.message());
    return executable.parent_path();
}

}  // namespace kelo2
