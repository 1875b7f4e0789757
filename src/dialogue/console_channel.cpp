#include "dialogue/console_channel.hpp"

#include "base/debug.hpp"
#include "base/shortest_repr.hpp"
#include "dialogue/byte_literal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace kelo2 {

namespace {

// Largest receive window: one read of the console.
constexpr std::size_t window_bytes = 9999;

// Every read of the port, a receive window or a wait of the sender for a
// reply byte, ends at the latest this long after it began.
constexpr std::chrono::seconds read_timeout{1};

// At the fast pace, a drain ends after this much silence. The boot loader
// prints each answer in one go; the longest gaps inside one come from the
// USB-serial bridge, which holds received bytes for up to its latency timer
// (16 ms by default). A drain that ends too soon costs nothing: what comes
// later arrives before the next command's echo, which reply windows wait for.
constexpr std::chrono::milliseconds drain_silence{100};

constexpr double read_timeout_s = std::chrono::duration<double>(read_timeout).count();

std::chrono::milliseconds millis_of(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

ConsoleChannel::ConsoleChannel(Output& output, const std::string& device, unsigned baud_rate,
                               unsigned verbosity, const PortOpener& open_port,
                               std::unique_ptr<Clock> clock, Pace pace)
    : _output(output),
      _device(device),
      _verbosity(verbosity),
      _clock(std::move(clock)),
      _modem([this](std::size_t size) { return _getc(size); },
             [this](const Bytes& data) { return _putc(data); }, output),
      _pace(pace) {
    log_line("Using serial device " + device);
    _conn = open_port(device, baud_rate);
}

void ConsoleChannel::log_line(const std::string& line) {
    _output.log_line(format_time_of_day(_clock->time_of_day()), line);
}

void ConsoleChannel::send(const std::string& command) {
    _check_stopped();
    if (_verbosity > 1) {
        log_line("Sending: " + command);
    }
    const Bytes framed = command + _line_end;
    if (_verbosity > 2) {
        log_line("Raw: " + byte_literal(framed));
    }
    _write(framed);
    _last_command = command;
}

Bytes ConsoleChannel::receive() {
    if (_pace == Pace::fast) {
        _check_stopped();
        return _paced_reply(ReplyEnd::Mark::prompt).data;
    }
    return _window();
}

Bytes ConsoleChannel::clear_output() {
    Bytes drained;
    // The boot loader prints nothing after the prompt that ends its answer to
    // the last line typed: at the fast pace a drain right after such a reply
    // would only wait out its silence.
    if (_following && _at_prompt) {
        return drained;
    }
    if (_following) {
        // Windows of up to a second, until one ends in silence.
        for (bool quiet = false; !quiet;) {
            const Window window = _paced_window(read_timeout_s, {}, drain_silence);
            drained += window.data;
            quiet = window.complete;
        }
    } else {
        for (Bytes window = _window(); !window.empty(); window = _window()) {
            drained += window;
        }
    }
    // Whether the drain ended at the prompt.
    _answered = ends_at_prompt(drained);
    return drained;
}

Bytes ConsoleChannel::receive_after(double work_s) {
    if (_pace == Pace::fast) {
        return _paced_reply(ReplyEnd::Mark::prompt, work_s).data;
    }
    _delay_s(work_s);
    return _window();
}

void ConsoleChannel::await_request() {
    if (_pace == Pace::fast) {
        const Window window = _paced_reply(ReplyEnd::Mark::request);
        if (window.complete) {
            // The request stays in the window's trace and is read again by the sender.
            _unread = Bytes(1, window.data.back());
            return;
        }
    }
    clear_output();
}

ConsoleChannel::Window ConsoleChannel::receive_until(const WindowEnd& end, double limit_s) {
    return _paced_window(limit_s, end, std::nullopt);
}

ConsoleChannel::Window ConsoleChannel::receive_until_quiet(double gap_s, double limit_s) {
    return _paced_window(limit_s, {}, millis_of(gap_s));
}

ConsoleChannel::Window ConsoleChannel::receive_burst(double wait_s, double gap_s,
                                                     const WindowEnd& end) {
    const Window first = receive_until([](const Bytes&) { return true; }, wait_s);
    if (first.data.empty() || (end && end(first.data))) {
        return first;
    }
    // The end is asked about the whole burst, grown by one byte at a time.
    Bytes burst = first.data;
    const WindowEnd burst_end = [&](const Bytes& window) {
        burst += window.back();
        return end && end(burst);
    };
    const Window rest = _paced_window(wait_s, burst_end, millis_of(gap_s));
    Window whole{first.data + rest.data, rest.complete};
    _answered = ends_at_prompt(whole.data);
    return whole;
}

void ConsoleChannel::send_keys(const Bytes& keys) {
    _check_stopped();
    if (_verbosity > 2) {
        log_line("Raw: " + byte_literal(keys));
    }
    _write(keys);
}

unsigned ConsoleChannel::set_line_rate(unsigned baud_rate) {
    _check_stopped();
    const unsigned reported = _conn->set_baud_rate(baud_rate);
    if (_verbosity > 2) {
        log_line(
            fmt::format("Line rate set to {} bps, the port reports {} bps", baud_rate, reported));
    }
    return reported;
}

bool ConsoleChannel::send_file(std::istream& file) { return _modem.send(file); }

void ConsoleChannel::follow_console() { _following = _pace == Pace::fast; }

void ConsoleChannel::close() { _conn->close(); }

Bytes ConsoleChannel::_window() {
    _check_stopped();
    if (_verbosity > 2) {
        _output.receive_begun();
    }
    _answered = false;
    Bytes data = _conn->read(window_bytes, read_timeout);
    _answered = ends_at_prompt(data);
    if (_verbosity > 2) {
        _output.receive_ended(byte_literal(data));
    }
    return data;
}

ConsoleChannel::Window ConsoleChannel::_paced_reply(ReplyEnd::Mark mark, double extra_s) {
    const Window window = _paced_window(
        read_timeout_s + extra_s,
        [end = ReplyEnd(_last_command, mark)](const Bytes& window) mutable {
            return end.reached(window);
        },
        std::nullopt);
    _at_prompt = window.complete && mark == ReplyEnd::Mark::prompt;
    return window;
}

// Reads byte by byte, so that the window takes nothing past its end. Once
// its time is up it still takes what has already arrived: a program that was
// not scheduled for a while would otherwise cut a reply that came in time.
ConsoleChannel::Window ConsoleChannel::_paced_window(
    double limit_s, const WindowEnd& end, std::optional<std::chrono::milliseconds> silence) {
    if (_verbosity > 2) {
        _output.receive_begun();
    }
    const double until = _clock->monotonic_s() + limit_s;
    Window window{{}, false};
    _answered = false;
    while (window.data.size() < window_bytes) {
        const double left_s = std::max(until - _clock->monotonic_s(), 0.0);
        auto wait = std::chrono::milliseconds(static_cast<long long>(std::ceil(left_s * 1000)));
        const bool silence_ends = silence && *silence < wait;
        if (silence_ends) {
            wait = *silence;
        }
        _check_stopped();
        const Bytes byte = _conn->read(1, wait);
        if (byte.empty()) {
            window.complete = silence_ends;
            break;
        }
        window.data += byte;
        if (end && end(window.data)) {
            window.complete = true;
            break;
        }
    }
    _answered = ends_at_prompt(window.data);
    if (_verbosity > 2) {
        _output.receive_ended(byte_literal(window.data));
    }
    return window;
}

void ConsoleChannel::_delay_s(double seconds) {
    if (_verbosity > 2) {
        log_line("Sleeping " + shortest_repr(seconds) + " s");
    }
    if (!_stopped) {
        _clock->sleep(seconds);
        return;
    }
    for (double left = seconds; left > 0; left -= 1) {
        _check_stopped();
        _clock->sleep(std::min(left, 1.0));
    }
}

// Every wait of the sender for a reply ends at the first byte or after the
// port's read timeout.
std::optional<Bytes> ConsoleChannel::_getc(std::size_t size) {
    _check_stopped();
    if (!_unread.empty()) {
        Bytes data = _unread.substr(0, size);
        _unread.erase(0, size);
        _answered = true;
        return data;
    }
    _answered = false;
    Bytes data = _conn->read(size, read_timeout);
    _answered = !data.empty();
    if (data.empty()) {
        return std::nullopt;
    }
    return data;
}

std::optional<std::size_t> ConsoleChannel::_putc(const Bytes& data) {
    _check_stopped();
    const std::size_t written = data.empty() ? 0 : _write(data);
    if (written == 0) {
        return std::nullopt;
    }
    return written;
}

std::size_t ConsoleChannel::_write(const Bytes& bytes) {
    _at_prompt = false;
    const bool answered = std::exchange(_answered, false);
    const std::size_t written = _conn->write(bytes);
    _answered = answered;
    return written;
}

void ConsoleChannel::_check_stopped() {
    if (_stopped && _stopped()) {
        _stopped = {};
        _conn->close();
        throw Interrupted("Interrupted");
    }
}

}  // namespace kelo2
