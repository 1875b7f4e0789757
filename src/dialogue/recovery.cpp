// Finding an instrument wherever an interrupted update left it, and bringing
// it to its boot loader's console: at the prompt already, inside loadx's
// XMODEM receiver (at the console's rate or at a transfer's own), waiting
// for the escape that ends loadx's rate switch, in a running application,
// or silent until it is switched off and on again. Then the update goes on
// from the version query, as after the usual restart.

#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/reply_patterns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace kelo2 {

namespace {

constexpr char cancel = 0x18;
constexpr char escape = 0x1B;
constexpr char interrupt = 0x03;  // Ctrl-C

// Three CANs cancel an XMODEM receiver between blocks; a receiver in the
// middle of a 1029-byte block first takes the CANs as the rest of it, finds
// the block damaged and asks again. Enough for both.
const Bytes cancels(1024 + 5 + 3, cancel);

// After a cancelled transfer at a rate of its own, loadx switches back to
// the console's rate and waits for an escape; at the prompt, Ctrl-C throws
// away whatever was typed. U-Boot's line editing takes an escape and the
// byte after it into the line, the first Ctrl-C too: the second one clears.
const Bytes back_to_prompt{escape, interrupt, interrupt};

// The boot loader takes 50 ms, lets its output leave and takes 50 ms more to
// switch its line back to the console's rate.
constexpr double switch_back_s = 0.3;

// Silences shorter than the second of a drain: U-Boot's autoboot countdown
// prints every second, and must be stopped within its delay.
constexpr double short_window_s = 0.25;
constexpr double quiet_limit_s = 3;

// How long a restarting application may stay silent before the person is
// asked to switch the instrument off and on.
constexpr double restart_wait_s = 3;
// Rounds of "stop" that a talking instrument may answer without a console
// before the person is asked for the power cycle.
constexpr int rounds_before_asking = 5;

// The line rates that a transfer of this program may have left the boot
// loader at, besides the rate of the transfers asked for now.
constexpr unsigned usual_rates[] = {3'000'000, 12'000'000, 6'000'000, 4'000'000, 2'000'000,
                                    1'500'000, 1'000'000};

const char* const power_cycle_line =
    "Switch the instrument off, then on again; waiting for it to start (Ctrl-C ends the wait)...";

}  // namespace

void Connection::recover_upload() {
    _channel.log_line("Looking for the instrument...");
    _find_boot_loader();
    // U-Boot's console is the one that answers from here on.
    _channel.set_line_end("\r");
    _show_version();
    _channel.follow_console();
    _prepare_flash();
}

void Connection::_find_boot_loader() {
    _channel.set_line_end("\r");
    _channel.send_keys(cancels + back_to_prompt);
    if (_console_answers()) {
        _channel.log_line("Found the boot loader's console");
        return;
    }
    std::vector<unsigned> rates;
    if (_transfer_baud != console_baud_rate) {
        rates.push_back(_transfer_baud);
    }
    for (const unsigned rate : usual_rates) {
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            rates.push_back(rate);
        }
    }
    for (const unsigned rate : rates) {
        try {
            _channel.set_line_rate(rate);
        } catch (const OsError&) {
            continue;  // no transfer on this port can have used a rate it cannot set
        }
        // A carriage return ends loadx's wait to start at that rate.
        _channel.send_keys("\r" + cancels);
        _channel.pause_s(switch_back_s);
        _channel.set_line_rate(console_baud_rate);
        _channel.send_keys(back_to_prompt);
        if (_console_answers()) {
            _channel.log_line(
                fmt::format("Found the boot loader's console after a transfer at {} bps", rate));
            return;
        }
    }
    _halt_boot_chain();
    _channel.log_line("Stopped the instrument in its boot loader");
}

bool Connection::_console_answers() {
    _quiet_down();
    return _version_probe().version;
}

Connection::Probe Connection::_version_probe() {
    _channel.send("printenv tavrin_ver");
    const Bytes reply = _channel.receive();
    return {!reply.empty(),
            reply_pattern::tavrin_version().match(byte_literal(reply)).has_value()};
}

bool Connection::_quiet_down() {
    const auto never = [](const Bytes&) { return false; };
    bool heard = false;
    for (double waited_s = 0; waited_s < quiet_limit_s; waited_s += short_window_s) {
        if (_channel.receive_until(never, short_window_s).data.empty()) {
            break;
        }
        heard = true;
    }
    return heard;
}

// The first-stage loader takes "stop" within its window, and U-Boot's
// autoboot "stop" (or, counting down, any key) within its delay: each is
// answered as soon as it prints, not after a silent second. Whatever the
// instrument prints after a "stop" may be the next stage of its boot, so it
// gets another; once a version query is answered, the console is there.
void Connection::_halt_boot_chain() {
    const auto any_byte = [](const Bytes&) { return true; };
    bool asked = false;
    const auto ask = [&] {
        if (!asked) {
            _channel.log_line(power_cycle_line);
            asked = true;
        }
    };
    bool talking = false;
    for (int rounds = 0;; ++rounds) {
        if (!talking) {
            // A running application (one that booted while nobody stopped
            // it, too) restarts into the boot chain.
            _channel.set_line_end("\r\n");
            _channel.send("syst:rest");
            if (_channel.receive_until(any_byte, restart_wait_s).data.empty()) {
                ask();
                // No time limit: the person may take a while to reach the switch.
                while (_channel.receive_until(any_byte, 1).data.empty()) {
                }
            }
        } else if (rounds == rounds_before_asking) {
            ask();
        }
        _channel.set_line_end("\r\n");
        _channel.send("stop");
        const bool heard = _quiet_down();
        _channel.set_line_end("\r");
        const Probe probe = _version_probe();
        if (probe.version) {
            return;
        }
        talking = heard || probe.answered;
    }
}

}  // namespace kelo2
