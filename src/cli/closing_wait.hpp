#pragma once

#include <functional>

namespace kelo2 {

// The wait for the user before the program ends. A run waits after an update
// or a comparison unless -w (see Main). When the program is alone on its
// console (started by a double-click, in a window that closes as it ends), it
// also waits at the end whatever the outcome, -w or not, so that its last
// lines can be read; never twice.
class ClosingWait {
public:
    // console_is_own: whether the program is alone on its console (see
    // kelo2::console_is_own); wait waits for the user.
    ClosingWait(bool console_is_own, std::function<void()> wait);

    // The run's own wait.
    void wait();
    // At the end, however the run ended: waits when the console is the
    // program's own and the run has not waited.
    void at_end();

private:
    bool _console_is_own;
    std::function<void()> _wait;
    bool _waited = false;
};

}  // namespace kelo2
