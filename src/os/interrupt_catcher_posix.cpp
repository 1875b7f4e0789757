#include "os/interrupt_catcher.hpp"

#include <atomic>
#include <csignal>

namespace kelo2 {

namespace {

// Set by the signal handler; the one flag a handler may touch.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// How SIGINT was handled before the catcher, put back when it ends.
struct sigaction previous_action;

// A second Ctrl-C ends the program at once, as without the catcher.
void note_interrupt(int) {
    if (interrupted.exchange(true)) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

}  // namespace

// A SIGINT that the program was started to ignore stays ignored. SA_RESTART:
// a write under way goes on; a wait for input (poll) ends early and is taken
// up again by its caller.
InterruptCatcher::InterruptCatcher() {
    interrupted.store(false);
    sigaction(SIGINT, nullptr, &previous_action);
    if (previous_action.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_action);
}

InterruptCatcher::~InterruptCatcher() { sigaction(SIGINT, &previous_action, nullptr); }

bool InterruptCatcher::caught() const { return interrupted.load(); }

}  // namespace kelo2
