/*
 * Runs the given wait and notes it in a flag that the end consults.
 */
#include "cli/closing_wait.hpp"

#include <utility>

namespace kelo2 {

ClosingWait::ClosingWait(bool console_is_own, std::function<void()> wait)
    : _console_is_own(console_is_own), _wait(std::move(wait)) {}

void ClosingWait::wait() {
    // Set first, so that at_end does not wait again when _wait throws.
    _waited = true;
    _wait();
}

void ClosingWait::at_end() {
    if (_console_is_own && !_waited) {
        wait();
    }
}

}  // namespace kelo2
