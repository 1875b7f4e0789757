#pragma once

#include "environment.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelo2sim {

// The boot-loader shell's view of a command line: commands separated by ";",
// words separated by blanks, '...' taken literally, "..." and bare text with
// $name and ${name} replaced by the variable's value (nothing when it is not
// defined), a backslash taking the next character literally.

struct WordPiece {
    std::string text;  // literal text, or the variable's name
    bool variable = false;
};

struct Word {
    std::vector<WordPiece> pieces;
    bool quoted = false;  // a quoted word stays a word even when empty
};

using ShellCommand = std::vector<Word>;

std::vector<ShellCommand> parse_line(std::string_view line);

// The command's words with the variables put in, as the shell runs it. A
// bare word that comes out empty is dropped.
std::vector<std::string> expand(const ShellCommand& command, const Environment& environment);

}  // namespace kelo2sim
