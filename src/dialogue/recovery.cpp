// Finding an instrument wherever an interrupted update left it, and bringing
// it to its boot loader's console: at the prompt already, inside loadx's
// XMODEM receiver (at the console's rate or at a transfer's own), waiting
// for the escape that ends loadx's rate switch, in a running application,
// or off or silent until it is switched on (again). Then the update goes on
// from the version query, as after the usual restart.
//
// The boot chain gives "stop" only a short window at each stage, and prints
// only once when it starts: whatever the search does, it listens at the
// console's rate, and whatever the instrument prints that is not the
// console's answer is answered at once with "stop". No step leaves the line
// at another rate, or unread, for longer than a fraction of a second.

#include "base/debug.hpp"
#include "dialogue/boot_chain.hpp"
#include "dialogue/byte_literal.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/reply_patterns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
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
// switch its line back to the console's rate: the time the line stays at
// another rate.
constexpr double switch_back_s = 0.2;

using boot_chain::burst_gap_s;
using boot_chain::next_stage_s;

// The silence that shows a console done with what was typed.
constexpr double settle_gap_s = 0.25;
constexpr double settle_limit_s = 3;

// How long the version query waits for its first byte: a console answers at
// once. The first query, at the console's rate, allows a console that is
// slow to come back from a cancelled transfer a little longer.
constexpr double first_probe_s = 0.6;
constexpr double probe_s = 0.2;

// How long the search listens after "syst:rest" before it asks for the power
// cycle: a running application answers at once; an XMODEM receiver that lost
// its sender throws everything away (the search's cancels too) until the
// line has been quiet for 2 s, and asks 250 ms later.
constexpr double restart_listen_s = 2.5;
// Each read of the wait for the instrument to start.
constexpr double wait_slice_s = 1;
// The silence after the request for the power cycle that suggests another
// port: an instrument switched on talks within seconds.
constexpr double silence_hint_s = 60;

// Rounds of "stop" that one burst of talk gets before the search goes on,
// and rounds in all that a talking instrument may take without reaching its
// console before the person is asked for the power cycle.
constexpr int rounds_per_burst = 4;
constexpr int rounds_before_asking = 6;

// The line rates that a transfer of this program may have left the boot
// loader at, besides the rate of the transfers asked for now.
constexpr unsigned usual_rates[] = {3'000'000, 12'000'000, 6'000'000, 4'000'000,
                                    2'000'000, 1'500'000,  1'000'000};

// The request for the power cycle, and the line that follows a minute of
// silence after it; each names the port waited on.
std::string power_cycle_line(const std::string& device) {
    return fmt::format(
        "Switch the instrument off, then on again; waiting for it to start on {} (Ctrl-C ends "
        "the wait)...",
        device);
}
std::string silence_line(const std::string& device) {
    return fmt::format(
        "Nothing has answered on {} for a minute: if the instrument is on, check its cable, and "
        "that this is its port (update-firmware --list-ports marks the instrument's ports with "
        "*); still waiting (Ctrl-C ends the wait)...",
        device);
}
const char* const found_line = "Found the boot loader's console";
const char* const halted_line = "Stopped the instrument in its boot loader";

// Whether what was heard is an XMODEM receiver asking for a block ("C", or
// NAK in sum mode), after a late ACK perhaps: the receiver of a transfer
// that lost its sender, which takes nothing but a cancel.
bool is_request(const Bytes& heard) {
    constexpr char ack = 0x06, nak = 0x15;
    return !heard.empty() && (heard.back() == 'C' || heard.back() == nak) &&
           std::all_of(heard.begin(), heard.end(),
                       [](char c) { return c == 'C' || c == nak || c == ack; });
}

// Whether a window holds the boot loader's version; looked at once a line ends.
bool holds_version(const Bytes& window) {
    const char last = window.back();
    return (last == '\n' || last == '\r') &&
           reply_pattern::tavrin_version().match(byte_literal(window)).has_value();
}

// The search for the console, on a channel whose line ends are its own.
class BootChainSearch {
public:
    BootChainSearch(ConsoleChannel& channel, unsigned transfer_baud)
        : _channel(channel), _transfer_baud(transfer_baud) {}

    // Brings the instrument to its boot loader's console, asking for the
    // power cycle when nothing brings it there; gives the line that tells
    // how it was found.
    std::string find();

private:
    // What a look for the console found.
    enum class Found { nothing, console, halted };
    struct Probe {
        bool answered;  // something came back
        bool version;   // the boot loader's version did
        bool request;   // an XMODEM receiver's request did
    };

    // The rates to try, the transfers' own first.
    std::vector<unsigned> _rates() const;
    // Asks for the version; while the instrument talks without answering
    // it, "stop" and ask again. heard: something came just before.
    Found _look(bool heard, double first_wait_s = probe_s);
    Probe _probe(double wait_s);
    // Cancels a transfer's receiver and clears the console's line; whether
    // anything answered.
    bool _cancel_transfer();
    // Listens for a burst of talk for up to wait_s and answers a receiver's
    // request in it with the cancels; whether anything came.
    bool _listen(double wait_s);
    void _send_with_crlf(const std::string& line);
    // Tries the rate; nothing when the port cannot set it.
    Found _try_rate(unsigned rate);
    void _ask();
    // In the wait after the request: once a minute has passed since the
    // instrument was last heard (or asked for), says so, once.
    void _note_silence();
    std::string _line(Found found, const std::string& console_line) const {
        return found == Found::halted ? halted_line : console_line;
    }

    ConsoleChannel& _channel;
    unsigned _transfer_baud;
    int _talking_rounds = 0;
    bool _asked = false;
    double _heard_s = 0;  // when it was last heard, or asked for, on the channel's clock
    bool _silence_told = false;
};

std::string BootChainSearch::find() {
    _channel.set_line_end("\r");
    const bool heard = _cancel_transfer();
    if (const Found found = _look(heard, first_probe_s); found != Found::nothing) {
        return _line(found, found_line);
    }
    for (const unsigned rate : _rates()) {
        if (const Found found = _try_rate(rate); found != Found::nothing) {
            return _line(found, fmt::format("{} after a transfer at {} bps", found_line, rate));
        }
    }
    // A running application restarts into the boot chain, and so does one
    // that booted while its boot talked and fell silent without a console.
    _send_with_crlf("syst:rest");
    for (double wait_s = restart_listen_s;; wait_s = wait_slice_s) {
        if (_listen(wait_s)) {
            _heard_s = _channel.monotonic_s();
            if (const Found found = _look(true); found != Found::nothing) {
                return _line(found, found_line);
            }
            _send_with_crlf("syst:rest");
            continue;
        }
        // Nothing brought the console: the instrument is off, silent, or
        // out of reach; it boots when it is switched on, and is heard then.
        _ask();
        _note_silence();
    }
}

std::vector<unsigned> BootChainSearch::_rates() const {
    std::vector<unsigned> rates;
    if (_transfer_baud != console_baud_rate) {
        rates.push_back(_transfer_baud);
    }
    for (const unsigned rate : usual_rates) {
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            rates.push_back(rate);
        }
    }
    return rates;
}

BootChainSearch::Found BootChainSearch::_try_rate(unsigned rate) {
    try {
        _channel.set_line_rate(rate);
    } catch (const OsError&) {
        return Found::nothing;  // no transfer on this port can have used a rate it cannot set
    }
    // A carriage return ends loadx's wait to start at that rate. What comes
    // back at it is either the boot loader at that rate, or something that
    // talks at the console's: either way the line goes back to the console.
    _channel.send_keys("\r" + cancels);
    const bool heard = !_channel.receive_until({}, switch_back_s).data.empty();
    _channel.set_line_rate(console_baud_rate);
    _channel.send_keys(back_to_prompt);
    return _look(heard);
}

// The first-stage loader takes "stop" within its window, and U-Boot's
// autoboot "stop" (or, counting down, any key) within its delay: each is
// answered as soon as it has printed, not after a silent second. Whatever
// the instrument prints after a "stop" may be the next stage of its boot,
// so it gets another; once a version query is answered, the console is
// there. A console takes "stop" as an unknown command.
BootChainSearch::Found BootChainSearch::_look(bool heard, double first_wait_s) {
    bool stopped = false;
    for (int round = 0;; ++round) {
        const Probe probe = _probe(round == 0 ? first_wait_s : probe_s);
        if (probe.version) {
            return stopped ? Found::halted : Found::console;
        }
        if ((!heard && !probe.answered) || round == rounds_per_burst) {
            return Found::nothing;
        }
        if (++_talking_rounds == rounds_before_asking) {
            _ask();  // it talks, but never reaches its console
        }
        if (probe.request) {
            _cancel_transfer();
            heard = true;
            continue;
        }
        _send_with_crlf("stop");
        stopped = true;
        // The next stage may take a while to load before it prints.
        heard = _listen(next_stage_s);
    }
}

bool BootChainSearch::_cancel_transfer() {
    _channel.send_keys(cancels + back_to_prompt);
    return !_channel.receive_until_quiet(settle_gap_s, settle_limit_s).data.empty();
}

bool BootChainSearch::_listen(double wait_s) {
    const Bytes burst = _channel.receive_burst(wait_s, burst_gap_s).data;
    if (is_request(burst)) {
        _cancel_transfer();
    }
    return !burst.empty();
}

BootChainSearch::Probe BootChainSearch::_probe(double wait_s) {
    _channel.send("printenv tavrin_ver");
    const ConsoleChannel::Window reply = _channel.receive_burst(wait_s, burst_gap_s, holds_version);
    return {!reply.data.empty(),
            reply_pattern::tavrin_version().match(byte_literal(reply.data)).has_value(),
            is_request(reply.data)};
}

// The application and the loaders before U-Boot's console take CR LF.
void BootChainSearch::_send_with_crlf(const std::string& line) {
    _channel.set_line_end("\r\n");
    _channel.send(line);
    _channel.set_line_end("\r");
}

void BootChainSearch::_ask() {
    if (!_asked) {
        _channel.log_line(power_cycle_line(_channel.device()));
        _asked = true;
        _heard_s = _channel.monotonic_s();
    }
}

void BootChainSearch::_note_silence() {
    if (!_silence_told && _channel.monotonic_s() - _heard_s >= silence_hint_s) {
        _channel.log_line(silence_line(_channel.device()));
        _silence_told = true;
    }
}

}  // namespace

void Connection::recover_upload() {
    _channel.log_line("Looking for the instrument...");
    _channel.log_line(BootChainSearch(_channel, _transfer_baud).find());
    // U-Boot's console is the one that answers from here on.
    _channel.set_line_end("\r");
    _show_version();
    _channel.follow_console();
    _prepare_flash();
}

}  // namespace kelo2
