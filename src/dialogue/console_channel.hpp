#pragma once

#include "base/bytes.hpp"
#include "dialogue/reply_end.hpp"
#include "dialogue/xmodem.hpp"
#include "os/clock.hpp"
#include "output/output.hpp"
#include "serial/serial_port.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace kelo2 {

// The rate of the instrument's console line, 8N1, no flow control.
inline constexpr unsigned console_baud_rate = 921600;

// When the waits for the instrument end.
enum class Pace {
    // Every reply window lasts a second, every drain ends with a silent
    // second, and the flash is given a fixed time before its status is read.
    steady,
    // A reply window ends as soon as the command is done (its prompt has
    // come after its echo), loadx's reply at the receiver's first request.
    // Once the boot loader's console has answered, a drain ends at a short
    // silence. The limits of the steady pace still hold.
    fast,
};

// The channel to the instrument's console over its serial port: command
// lines out, receive windows and drains in, the XMODEM-1K sender over the
// same port, and the program's log lines with their time of day.
class ConsoleChannel {
public:
    // Opens a port by device name at a baud rate.
    using PortOpener =
        std::function<std::unique_ptr<Port>(const std::string& device, unsigned baud_rate)>;

    // Logs "Using serial device {device}", then opens the port. Every line of
    // the dialogue, and the sender's, goes to output; clock gives the time of
    // day and the waits.
    ConsoleChannel(Output& output, const std::string& device, unsigned baud_rate,
                   unsigned verbosity, const PortOpener& open_port, std::unique_ptr<Clock> clock,
                   Pace pace);

    ConsoleChannel(const ConsoleChannel&) = delete;
    ConsoleChannel& operator=(const ConsoleChannel&) = delete;

    // What a receive window read.
    struct Window {
        Bytes data;
        bool complete;  // ended by its mark or by a silence, not by its limit or size
    };
    // Tells whether a window, grown by one byte since the last call (the
    // first call sees its first byte), holds what is awaited.
    using WindowEnd = std::function<bool(const Bytes& window)>;

    // A log line with the time of day.
    void log_line(const std::string& line);
    // Writes command and the line end in one write; neither drains before
    // nor reads after.
    void send(const std::string& command);
    // One receive window after a command: up to a second, or at the fast pace
    // up to the command's prompt within that second.
    Bytes receive();
    // Reads and discards what the instrument prints until it falls silent;
    // gives what it read.
    Bytes clear_output();
    // The reply to a command that works work_s seconds before it answers:
    // after a wait of work_s, one window; at the fast pace a window up to the
    // prompt, of at most the same time.
    Bytes receive_after(double work_s);
    // Reads loadx's reply up to the receiver's first request, which is left
    // for the sender. At the steady pace, or when no request came within the
    // window, drains instead: the sender then starts on a request that
    // follows a silent second.
    void await_request();
    // A window of at most limit_s seconds that ends as soon as end holds.
    Window receive_until(const WindowEnd& end, double limit_s);
    // Reads until gap_s pass without a byte, for at most limit_s.
    Window receive_until_quiet(double gap_s, double limit_s);
    // One burst of output: waits up to wait_s for the first byte; from then
    // on reads until gap_s pass without a byte or end holds, for at most
    // wait_s more. Complete when it ended at the gap or at end.
    Window receive_burst(double wait_s, double gap_s, const WindowEnd& end = {});
    // Leaves a request that a window read for the sender, which reads it
    // first.
    void keep_for_sender(char request) { _unread = Bytes(1, request); }
    // Writes keys as they are, without a line end.
    void send_keys(const Bytes& keys);
    // Sets the port's line rate; gives the rate the port reports afterwards,
    // which verbosity 3 logs.
    unsigned set_line_rate(unsigned baud_rate);
    // Waits seconds, as the dialogue's own waits do.
    void pause_s(double seconds) { _delay_s(seconds); }
    // Sends the stream by XMODEM-1K; true when the receiver took all of it.
    bool send_file(std::istream& file);

    // Tells that the console has answered: from here on, at the fast pace, a
    // drain ends at a short silence. Until then only a silent second shows
    // that the restarting instrument is done printing.
    void follow_console();
    // What ends each line sent from now on; CR LF until then.
    void set_line_end(std::string line_end) { _line_end = std::move(line_end); }

    Output& output() { return _output; }
    Pace pace() const { return _pace; }
    // The serial device, as the log line "Using serial device" names it.
    const std::string& device() const { return _device; }
    unsigned verbosity() const { return _verbosity; }
    // Whether the last wait for the instrument (a receive window, a drain,
    // or the sender's wait for a reply) ended in a whole answer: the boot
    // loader's prompt, or a reply to the sender; and no read or write of
    // the port has failed since. False after a timeout with no reply, or a
    // reply that broke off, as when the instrument lost its power.
    bool answered_last() const { return _answered; }
    std::chrono::seconds time_of_day() { return _clock->time_of_day(); }
    // Seconds from a fixed point, for measuring how long a step lasted.
    double monotonic_s() { return _clock->monotonic_s(); }

    // From now on every read and write of the port, and every second of a
    // wait, first asks stopped; once it answers yes, the port is closed and
    // an Interrupted failure raised, so that nothing more is sent.
    void stop_when(std::function<bool()> stopped) { _stopped = std::move(stopped); }
    void close();

protected:
    // Waits seconds; at verbosity 3 logs "Sleeping {seconds} s" first.
    void _delay_s(double seconds);
    // The read and write functions of the channel's sender. A read waits at
    // most a second, whatever wait the sender has in mind.
    std::optional<Bytes> _getc(std::size_t size);
    std::optional<std::size_t> _putc(const Bytes& data);

private:
    // One read of up to a second, traced at verbosity 3.
    Bytes _window();
    // A window that ends at end's mark, after a silence, after limit_s or
    // when full.
    Window _paced_window(double limit_s, const WindowEnd& end,
                         std::optional<std::chrono::milliseconds> silence);
    // The reply to the command sent last, up to its mark: at most the steady
    // window's second plus extra_s.
    Window _paced_reply(ReplyEnd::Mark mark, double extra_s = 0);
    void _check_stopped();
    // Writes bytes to the port; a write that fails leaves answered_last false.
    std::size_t _write(const Bytes& bytes);

    Output& _output;
    std::string _device;
    unsigned _verbosity;
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<Port> _conn;
    XmodemSender _modem;
    Pace _pace;
    bool _following = false;  // the console has answered
    std::string _last_command;
    std::string _line_end = "\r\n";
    Bytes _unread;  // read from the port, not yet taken: the sender's first request
    std::function<bool()> _stopped;
    bool _answered = false;  // see answered_last
    // The last read was a reply that ended at the boot loader's prompt after
    // the echo of the line sent last, and nothing has been written since.
    bool _at_prompt = false;
};

}  // namespace kelo2
