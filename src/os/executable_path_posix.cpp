#include "os/executable_path.hpp"

#include "base/debug.hpp"

#include <sys/auxv.h>

#include <system_error>

namespace kelo2 {

std::filesystem::path executable_path() {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return executable;
    // Without /proc (a bare chroot): the file the kernel started, as the
    // starting program named it to execve, resolved against the working
    // directory the program started in and through its symbolic links.
    // Unlike argv[0], which the caller may set to anything, it names the file
    // that runs.
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started != nullptr)
        executable = std::filesystem::canonical(started, error);
    if (started == nullptr || error)
        throw OsError("Cannot find the program's own directory: " + error.message());
    return executable;
}

}  // namespace kelo2
