#pragma once

#include "binary.hpp"
#include "options.hpp"

#include <string>
#include <vector>

namespace kelo2 {

// The image table: the release's images in upload order.
using Binaries = std::vector<Binary>;

// The data directory's name.
inline constexpr const char* binary_dir = "prebuilt";

// Fixes the data directory; the entry point calls it once, first thing. The
// base directory is the current one or, in the packaged build, the
// executable's own directory, found after the screen has been cleared.
void init_data_dir();

// The data directory fixed by init_data_dir: the base directory joined with
// binary_dir.
const std::string& data_dir();

// The firmware version text "{plogic}-{firmware}" from the version file's
// definitions of KELO2_PL_VERSION and KELO2_FW_VERSION, or "unknown" when
// either is missing.
std::string version(const std::string& contents);

// Clears the console through the system's shell; the command's outcome is
// ignored.
void clear_screen();

// Waits for the user through the system's shell: for a key on Windows, for
// a line of input elsewhere. The command's outcome is ignored.
void wait_for_user();

// One run of the program: options, the version report or the update.
class Main {
public:
    // Keeps binaries by reference: the table outlives the run and is never copied.
    Main(std::vector<std::string> args, const Binaries& binaries, std::string version_file);
    Main(std::vector<std::string> args, Binaries&& binaries, std::string version_file) = delete;

    // Parses the options, reads the version file, then reports the version
    // (-V) or updates. Failures pass out to the caller; the option parser's
    // ExitRequest too.
    void run();

private:
    void _parse_args();
    void _extract_version();
    void _update_firmware();

    std::vector<std::string> _cli_args;
    const Binaries& _binaries;
    std::string _version_file;
    Args _args;
    std::string _fw_version;
};

}  // namespace kelo2
