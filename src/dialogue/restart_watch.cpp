#include "dialogue/restart_watch.hpp"

#include "dialogue/boot_chain.hpp"
#include "dialogue/reply_end.hpp"

namespace kelo2 {

namespace {

using boot_chain::burst_gap_s;
using boot_chain::next_stage_s;

// The application's own answer to "syst:rest", when it prints one, begins
// within this time (the bridge's latency included). The restart's first
// output, the first-stage loader's banner, comes only after the processor's
// reset and its boot ROM: later than that (300 ms on the simulator).
constexpr double answer_s = 0.2;

// After the application's answer, how long the restart may stay silent
// before the banner: a second, as at the steady pace, whose first "stop"
// follows the first silent second after the restart's output.
constexpr double restart_silence_s = 1;

// U-Boot prints its keyed autoboot prompt once and then waits silently, and
// a countdown waits a second between its figures; its banner pauses too
// (while it probes DRAM or loads its environment), for less than this.
constexpr double prompt_silence_s = 0.5;

// How long the console takes to print its prompt once the autoboot has
// taken "stop": at most the steady pace's window. Also how long a stage is
// given to start printing once the stage before it stayed silent: the
// instrument does not talk, and the lines go on at a window's pace, so that
// the version query fails soon with its message.
constexpr double window_s = 1;

bool any_byte(const Bytes&) { return true; }

// Whether what U-Boot printed last is a figure of its any-key countdown
// ("Hit any key to stop autoboot:  3 "), which it rewrites every second.
bool ends_in_countdown(const Bytes& talk) {
    return talk.size() >= 2 && talk.back() == ' ' && talk[talk.size() - 2] >= '0' &&
           talk[talk.size() - 2] <= '9';
}

}  // namespace

void RestartWatch::await(Stage stage) {
    if (_channel.pace() == Pace::steady) {
        // The version query drains before it asks, as every query does.
        if (stage != Stage::console) {
            _channel.clear_output();
        }
        return;
    }
    switch (stage) {
        case Stage::application:
            _drain_quickly();
            break;
        case Stage::first_stage:
            _await_first_stage();
            break;
        case Stage::autoboot:
            _await_autoboot();
            break;
        case Stage::console:
            _await_console();
            break;
    }
}

// What the application printed before the restart is no answer to anything:
// it is read until the application pauses, which leaves the line clear for
// what the restart prints.
void RestartWatch::_drain_quickly() {
    while (!_channel.receive_until_quiet(burst_gap_s, window_s).complete) {
    }
    _heard = true;
}

// The first-stage loader takes "stop" only after the restart (one that came
// earlier would be lost in it), and within its window after its banner. Output
// that begins within answer_s is the application's answer, and the banner is
// what follows the restart's silence; when nothing follows, the answer was
// the banner of a quick restart. Output that begins later is the banner, and
// "stop" goes at its first pause: the loader is running and reads it. A
// prompt shows a console that was there already, which takes any line.
void RestartWatch::_await_first_stage() {
    const Bytes answer = _channel.receive_until(any_byte, answer_s).data;
    if (answer.empty()) {
        _heard = !_channel.receive_burst(next_stage_s - answer_s, burst_gap_s).data.empty();
        return;
    }
    const Bytes rest = _channel.receive_until_quiet(burst_gap_s, next_stage_s).data;
    _heard = true;
    if (!ends_at_prompt(answer + rest)) {
        _channel.receive_burst(restart_silence_s, burst_gap_s);
    }
}

// Once stopped, the first-stage loader loads U-Boot for up to next_stage_s;
// what is typed meanwhile is lost. U-Boot then prints its banner, perhaps in
// pieces, then its autoboot prompt or the countdown's first figure. A U-Boot
// may throw away what was typed before its prompt, so "stop" goes once its
// output pauses at a countdown's figure, or once it has been silent for
// prompt_silence_s, longer than its banner pauses and well within its
// autoboot delay. Output that never pauses that long gets "stop" after
// next_stage_s.
void RestartWatch::_await_autoboot() {
    const double first_s = _heard ? next_stage_s : window_s;
    Bytes talk = _channel.receive_burst(first_s, burst_gap_s, ends_at_prompt).data;
    const double began_s = _channel.monotonic_s();
    _heard = !talk.empty();
    while (_heard && !ends_in_countdown(talk) && !ends_at_prompt(talk) &&
           _channel.monotonic_s() - began_s < next_stage_s) {
        const Bytes more =
            _channel.receive_burst(prompt_silence_s - burst_gap_s, burst_gap_s, ends_at_prompt)
                .data;
        if (more.empty()) {
            break;
        }
        talk += more;
    }
}

// The console prints its prompt as soon as the autoboot has taken "stop";
// the version query goes then, and from then on the fast pace's drains end
// at a short silence.
void RestartWatch::_await_console() {
    if (_heard) {
        _channel.receive_until(ends_at_prompt, window_s);
    }
    _channel.follow_console();
}

}  // namespace kelo2
