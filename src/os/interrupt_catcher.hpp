#pragma once

namespace kelo2 {

// While one lives, the user's Ctrl-C no longer ends the program at once but
// is noted, so that the updates under way can stop cleanly: a SIGINT on
// POSIX, a Ctrl-C or Ctrl-Break console event on Windows. A second Ctrl-C
// ends the program as usual. Only one lives at a time; the previous handling
// comes back when it ends.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    // Whether Ctrl-C came since this catcher began. Safe from any thread.
    bool caught() const;
};

}  // namespace kelo2
