#include "os/interrupt_catcher.hpp"

#include <array>
#include <atomic>
#include <csignal>

namespace kelo2 {

namespace {

// The signals by which people stop a program.
constexpr std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};

// Counted by the signal handler, up to the catcher's limit, with the first
// one's number: the variables a handler writes.
std::atomic<unsigned> interrupts{0};
std::atomic<unsigned> noted_limit{1};
std::atomic<int> first_signal{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// How each was handled before the catcher, put back when it ends.
std::array<struct sigaction, stop_signals.size()> previous_actions;

// The one after the noted ones ends the program at once, as without the
// catcher.
void note_interrupt(int number) {
    if (interrupts.load() >= noted_limit.load()) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    int none = 0;
    first_signal.compare_exchange_strong(none, number);
    interrupts.fetch_add(1);
}

}  // namespace

// A signal that the program was started to ignore (SIGHUP under nohup, SIGINT
// in a background job) stays ignored. SA_RESTART: a write under way goes on;
// a wait for input (poll) ends early and is taken up again by its caller.
InterruptCatcher::InterruptCatcher(unsigned noted) {
    interrupts.store(0);
    first_signal.store(0);
    noted_limit.store(noted);
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    for (const int number : stop_signals) {
        sigaddset(&action.sa_mask, number);
    }
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        sigaction(stop_signals[i], nullptr, &previous_actions[i]);
        if (previous_actions[i].sa_handler != SIG_IGN) {
            sigaction(stop_signals[i], &action, nullptr);
        }
    }
}

InterruptCatcher::~InterruptCatcher() {
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
        sigaction(stop_signals[i], &previous_actions[i], nullptr);
    }
}

unsigned InterruptCatcher::count() const { return interrupts.load(); }

std::string InterruptCatcher::cause() const {
    switch (first_signal.load()) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "Ctrl-C";
    }
}

int InterruptCatcher::exit_status() const {
    const int number = first_signal.load();
    return 128 + (number != 0 ? number : SIGINT);
}

void end_as_interrupted(int status) {
    for (const int number : stop_signals) {
        if (status == 128 + number) {
            std::signal(number, SIG_DFL);
            std::raise(number);
        }
    }
}

}  // namespace kelo2
