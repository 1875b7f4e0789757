#pragma once

namespace kelo2 {

// The program's own version, the project's version in CMakeLists.txt
// ("1.0.0"); the release it installs has a version of its own.
extern const char* const program_version;

}  // namespace kelo2
