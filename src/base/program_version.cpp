/*
 * Defines the program's version text from the macro KELO2_PROGRAM_VERSION.
 */
#include "base/program_version.hpp"

namespace kelo2 {

const char* const program_version = KELO2_PROGRAM_VERSION;

}  // namespace kelo2
