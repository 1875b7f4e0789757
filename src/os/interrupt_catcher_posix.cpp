#include "os/interrupt_catcher.hpp"

#include <atomic>
#include <csignal>

namespace kelo2 {

namespace {

// Counted by the signal handler, up to the catcher's limit: the one
// variable a handler writes.
std::atomic<unsigned> interrupts{0};
std::atomic<unsigned> noted_limit{1};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// How SIGINT was handled before the catcher, put back when it ends.
struct sigaction previous_action;

// The Ctrl-C after the noted ones ends the program at once, as without the
// catcher.
void note_interrupt(int) {
    if (interrupts.load() >= noted_limit.load()) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupts.fetch_add(1);
}

}  // namespace

// A SIGINT that the program was started to ignore stays ignored. SA_RESTART:
// a write under way goes on; a wait for input (poll) ends early and is taken
// up again by its caller.
InterruptCatcher::InterruptCatcher(unsigned noted) {
    interrupts.store(0);
    noted_limit.store(noted);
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

unsigned InterruptCatcher::count() const { return interrupts.load(); }

}  // namespace kelo2
