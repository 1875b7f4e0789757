#pragma once

namespace kelo2 {

// While one lives, the user's Ctrl-C no longer ends the program at once but
// is noted, so that the updates under way can stop cleanly: a SIGINT on
// POSIX, a Ctrl-C or Ctrl-Break console event on Windows. It notes as many
// as it is told to (one by default); the next ends the program as usual.
// Only one lives at a time; the previous handling comes back when it ends.
class InterruptCatcher {
public:
    explicit InterruptCatcher(unsigned noted = 1);
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // Whether Ctrl-C came since this catcher began. Safe from any thread.
    bool caught() const { return count() > 0; }
    // How many Ctrl-Cs came since this catcher began. Safe from any thread.
    unsigned count() const;
};

}  // namespace kelo2
