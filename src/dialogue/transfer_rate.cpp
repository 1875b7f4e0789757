// The switch of the line's rate around one transfer, as the boot loader's
// "loadx ADDR BAUD" leads it: it offers the switch at the console's rate,
// switches, and waits for a carriage return at the new rate with no time
// limit; after the transfer it offers the switch back, switches, and waits
// for an escape at the console's rate.

#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/reply_end.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace kelo2 {

namespace {

// The boot loader waits 50 ms, lets its output leave, switches its UART and
// waits 50 ms more before it reads at the new rate.
constexpr double switch_wait_s = 0.15;
// Up to a second for an offer to switch, which the boot loader prints at
// once.
constexpr double offer_limit_s = 1;
// A carriage return at the new rate every half second until the receiver
// announces itself, for three seconds at most.
constexpr double carriage_return_every_s = 0.5;
constexpr int carriage_returns = 6;
// How long the receiver's first request may take after its announcement;
// when it is later, the sender waits for it.
constexpr double request_limit_s = 1;
// The boot loader's switch back follows the transfer's end at once; after a
// failed transfer, its receiver may take a few seconds to give up.
constexpr double switch_back_limit_s = 5;
// A port that reports a rate this far off the one set does not run at it.
constexpr double rate_tolerance = 0.03;

constexpr char carriage_return = '\r';
constexpr char escape = 0x1B;

// Whether window ends with a line that begins with head and ends with tail.
bool ends_with_line(const Bytes& window, const std::string& head, const std::string& tail) {
    if (!window.ends_with(tail)) {
        return false;
    }
    const std::size_t line_start = window.find_last_of('\n') + 1;  // 0 when there is none
    return window.find(head, line_start) != Bytes::npos;
}

}  // namespace

// Whether the line was switched: a boot loader that goes straight to its
// receiver (the rate asked for is already its console's) is left at its rate.
bool Connection::_enter_transfer_rate(const std::string& command, const std::string& prefix) {
    const std::string offer_tail = fmt::format(" {} bps and press ENTER ...", _transfer_baud);
    ReplyEnd request(command, ReplyEnd::Mark::request);
    bool offered = false;
    const ConsoleChannel::Window reply = _channel.receive_until(
        [&](const Bytes& window) {
            offered = ends_with_line(window, "## Switch baudrate to", offer_tail);
            return request.reached(window) || offered;
        },
        offer_limit_s);
    if (!reply.complete) {
        throw RuntimeError(fmt::format("The boot loader did not offer to switch to {} bps: {}",
                                       _transfer_baud, byte_literal(reply.data)));
    }
    if (!offered) {
        _channel.keep_for_sender(reply.data.back());
        return false;
    }
    _channel.pause_s(switch_wait_s);
    unsigned reported = 0;
    try {
        reported = _channel.set_line_rate(_transfer_baud);
    } catch (const OsError& e) {
        _fail_at_transfer_rate(e.what(), prefix);
    }
    if (std::abs(static_cast<double>(reported) - _transfer_baud) >
        rate_tolerance * _transfer_baud) {
        _fail_at_transfer_rate(
            fmt::format("The serial port runs at {} bps, not at {} bps", reported, _transfer_baud),
            prefix);
    }
    if (!_await_ready()) {
        _fail_at_transfer_rate(
            fmt::format("The instrument did not answer at {} bps", _transfer_baud), prefix);
    }
    return true;
}

// Sends carriage returns until the receiver's announcement at the new rate
// reads cleanly, then leaves its first request, when it comes soon, for the
// sender.
bool Connection::_await_ready() {
    const std::string ready_tail = fmt::format(" at {} bps...", _transfer_baud);
    Bytes heard;  // across the windows, so that the line may span two
    const auto ready = [&](const Bytes& window) {
        heard += window.back();
        return ends_with_line(heard, "## Ready for binary (xmodem) download to 0x", ready_tail);
    };
    for (int sent = 0; sent < carriage_returns; ++sent) {
        _channel.send_keys(Bytes(1, carriage_return));
        if (_channel.receive_until(ready, carriage_return_every_s).complete) {
            const ConsoleChannel::Window first = _channel.receive_until(
                [](const Bytes& window) { return ends_in_request(window); }, request_limit_s);
            if (first.complete) {
                _channel.keep_for_sender(first.data.back());
            }
            return true;
        }
    }
    return false;
}

// Switches back whether or not the offer read cleanly: the console's rate is
// the only one on which the dialogue goes on.
void Connection::_leave_transfer_rate() {
    _channel.receive_until(
        [](const Bytes& window) {
            return ends_with_line(window, "## Switch baudrate to", " bps and press ESC ...");
        },
        switch_back_limit_s);
    _channel.pause_s(switch_wait_s);
    _channel.set_line_rate(console_baud_rate);
    _channel.send_keys(Bytes(1, escape));
}

// The boot loader waits for a carriage return at the transfer's rate, which
// this line does not carry; only a restart ends that.
void Connection::_fail_at_transfer_rate(const std::string& reason, const std::string& prefix) {
    const std::string state = _flash_changed
                                  ? fmt::format(
                                        "The images before {} have been written; the boot loader's "
                                        "environment has not been saved.",
                                        prefix)
                                  : std::string("Nothing has been erased.");
    RuntimeError failure(fmt::format(
        "{}. The boot loader now waits for a key at {} bps, which this line cannot carry. {} "
        "Turn the instrument off and on, then update without --baud or with a lower rate.",
        reason, _transfer_baud, state));
    // The same command would meet the same rate.
    failure.set_hint(
        "Hint: --recover without --baud (or with a lower rate) updates it too, and asks for the "
        "power cycle only if the boot loader cannot be reached otherwise.");
    throw failure;
}

}  // namespace kelo2
