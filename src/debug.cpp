/*
 * Passes a failure's message to std::runtime_error and supplies a fixed traceback heading.
 */
#include "debug.hpp"

Failure::Failure(const std::string& message) : std::runtime_error(message) {}

std::string full_stack() { return "Traceback (most recent call last):\n"; }
