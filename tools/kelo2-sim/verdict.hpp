#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace kelo2sim {

// An image that should stand in the flash at an offset.
struct ImageCheck {
    std::uint64_t offset;
    std::filesystem::path file;
};

// A variable that the saved environment should hold with a value.
struct VariableCheck {
    std::string name;
    std::string value;
};

// Compares what the simulator left in its flash and environment files with
// what should be there, writes one line per check and a last line with the
// verdict to out, and returns true only when every check passed. Files that
// cannot be read fail the checks that need them; nothing is created.
bool check_instrument(const std::filesystem::path& flash_file,
                      const std::filesystem::path& environment_file,
                      const std::vector<ImageCheck>& images,
                      const std::vector<VariableCheck>& variables, std::ostream& out);

}  // namespace kelo2sim
