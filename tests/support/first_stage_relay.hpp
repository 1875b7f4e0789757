#pragma once

// The instrument's power and its first-stage loader (FSBL), played between
// the program under test and U-Boot's sandbox. The program opens a
// pseudo-terminal of the relay's as its serial port. While the power is
// off, what the program types is read and thrown away. Switched on, the
// instrument restarts, then the FSBL prints its banner and watches what is
// typed for "stop" for its window: on "stop" it starts U-Boot's sandbox and
// from then on every byte goes unchanged between the program and U-Boot's
// console; without it, it boots the application, which an interrupted
// update left dead: nothing more is sent. Linux only.

#include "support/pseudo_terminal.hpp"
#include "support/uboot_sandbox.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kelo2 {

class FirstStageRelay {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds restart{300};
    static constexpr std::chrono::milliseconds window{2000};
    static constexpr std::string_view banner =
        "\r\nKELO-II First Stage Boot Loader\r\nType 'stop' within 2 s to enter U-Boot\r\n";

    // U-Boot's sandbox as installed in build_dir, started in dir (whose
    // spi.bin is its flash) once "stop" is typed in time.
    FirstStageRelay(const std::filesystem::path& build_dir, const std::filesystem::path& dir)
        : _build_dir(build_dir), _dir(dir), _started(Clock::now()) {
        _set_nonblocking(_line.master_fd());
        _thread = std::thread([this] { _run(); });
    }
    ~FirstStageRelay() { stop(); }
    FirstStageRelay(const FirstStageRelay&) = delete;
    FirstStageRelay& operator=(const FirstStageRelay&) = delete;

    // The pseudo-terminal that the program under test opens.
    const std::string& device() const { return _line.slave_name(); }

    // The power comes on at the moment at (at once when it has passed).
    void switch_on_at(Clock::time_point at) {
        const std::lock_guard<std::mutex> lock(_mutex);
        _switch_on = at;
    }

    // Whether the FSBL's window passed without "stop".
    bool missed_window() const { return _missed; }

    // Ends the relaying, then U-Boot. Called by the test's thread.
    void stop() {
        _stopping = true;
        if (_thread.joinable())
            _thread.join();
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_sandbox)
            _sandbox->stop();
    }

    // What the relay did and when, the start and the end of what U-Boot
    // printed, and U-Boot's standard error: for a failure's message.
    std::string log() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        std::string text = "\nThe first-stage relay:\n" + _events +
                           fmt::format("{} bytes to U-Boot, {} to the program\n",
                                       _bytes_to_uboot.load(), _bytes_to_program.load());
        if (_sandbox)
            text += "U-Boot's first output:\n" + _uboot_head + "\nU-Boot's last output:\n" +
                    _uboot_tail + "\n" + _sandbox->log();
        return text;
    }

private:
    enum class Stage { off, restarting, window, relaying, application };

    // How much of the start and of the end of U-Boot's output the log keeps.
    static constexpr std::size_t _kept_output = 4096;

    static void _set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

    void _run() {
        try {
            while (!_stopping) {
                pollfd ready[2] = {_program_side(), _uboot_side()};
                const int count = ready[1].fd >= 0 ? 2 : 1;
                if (poll(ready, count, _poll_timeout()) < 0 && errno != EINTR)
                    throw std::runtime_error("poll failed");
                if (count == 2)
                    _serve_uboot(ready[1].revents);
                _serve_program(ready[0].revents);
                _follow_the_clock(Clock::now());
            }
        } catch (const std::exception& error) {
            _note(std::string("stopped relaying: ") + error.what());
        }
    }

    // The program's side is always read: bytes typed while the instrument
    // is off, restarting or in its application are lost. In relaying, it
    // waits while U-Boot's console has not taken the last ones.
    pollfd _program_side() const {
        short events = 0;
        if (_stage != Stage::relaying || _to_uboot.empty())
            events |= POLLIN;
        if (!_to_program.empty())
            events |= POLLOUT;
        return {_program_open ? _line.master_fd() : -1, events, 0};
    }

    pollfd _uboot_side() const {
        if (_stage != Stage::relaying || !_uboot_open)
            return {-1, 0, 0};
        short events = 0;
        if (_to_program.empty())
            events |= POLLIN;
        if (!_to_uboot.empty())
            events |= POLLOUT;
        return {_sandbox->console_fd(), events, 0};
    }

    // Short, and no later than the next moment of the power or the FSBL.
    int _poll_timeout() {
        Clock::duration wait = std::chrono::milliseconds(10);
        if (const std::optional<Clock::time_point> next = _next_moment())
            wait = std::clamp<Clock::duration>(*next - Clock::now(), Clock::duration::zero(), wait);
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    }

    std::optional<Clock::time_point> _next_moment() {
        switch (_stage) {
            case Stage::off: {
                const std::lock_guard<std::mutex> lock(_mutex);
                return _switch_on;
            }
            case Stage::restarting:
                return _banner_at;
            case Stage::window:
                return _window_end;
            default:
                return std::nullopt;
        }
    }

    // Moves the power and the FSBL on once their moment has come. Runs after
    // the reads, so that "stop" typed before the window's end counts.
    void _follow_the_clock(Clock::time_point now) {
        const std::optional<Clock::time_point> next = _next_moment();
        if (!next || now < *next)
            return;
        if (_stage == Stage::off) {
            _stage = Stage::restarting;
            _banner_at = *next + restart;
            _note("switched on, restarting");
        } else if (_stage == Stage::restarting) {
            _to_program += banner;
            _write_to_program();
            _typed.clear();
            _window_end = Clock::now() + window;
            _stage = Stage::window;
            _note("the first-stage loader's banner sent, waiting for \"stop\"");
        } else if (_stage == Stage::window) {
            _stage = Stage::application;
            _missed = true;
            _note("no \"stop\" within the window: the dead application boots, silent");
        }
    }

    void _serve_program(short revents) {
        if ((revents & POLLOUT) != 0)
            _write_to_program();
        std::string bytes;
        if (!_read_ready(_line.master_fd(), revents, bytes))
            _program_closed();
        else if (!bytes.empty())
            _typed_by_program(bytes);
    }

    void _serve_uboot(short revents) {
        if ((revents & POLLOUT) != 0)
            _write_to_uboot();
        std::string bytes;
        if (!_read_ready(_sandbox->console_fd(), revents, bytes)) {
            _uboot_closed();
        } else if (!bytes.empty()) {
            if (_bytes_to_program_from_uboot == 0)
                _note("U-Boot's first output");
            _bytes_to_program_from_uboot += bytes.size();
            _keep_uboot_output(bytes);
            _to_program += bytes;
            _write_to_program();
        }
    }

    // Reads what a side that poll found ready has; false once it has
    // closed (EOF, or EIO once no one holds its far side).
    static bool _read_ready(int fd, short revents, std::string& bytes) {
        if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return true;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            bytes.assign(buffer, static_cast<std::size_t>(got));
        return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
    }

    // The FSBL's key check slides over every byte typed in its window; what
    // follows "stop" is U-Boot's.
    void _typed_by_program(std::string_view bytes) {
        if (_stage == Stage::window) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                _typed += bytes[i];
                if (_typed.size() > 4)
                    _typed.erase(0, 1);
                if (_typed == "stop") {
                    _start_uboot();
                    bytes.remove_prefix(i + 1);
                    break;
                }
            }
        }
        if (_stage == Stage::relaying && _uboot_open) {
            _to_uboot += bytes;
            _write_to_uboot();
        }
    }

    void _start_uboot() {
        try {
            auto sandbox =
                std::make_unique<UBootSandbox>(_build_dir, _dir, UBootSandbox::Start::unread);
            _set_nonblocking(sandbox->console_fd());
            const std::lock_guard<std::mutex> lock(_mutex);
            _sandbox = std::move(sandbox);
        } catch (const std::exception& error) {
            _stage = Stage::application;
            _note(std::string("\"stop\" typed, but U-Boot did not start: ") + error.what());
            return;
        }
        _stage = Stage::relaying;
        _uboot_open = true;
        _note("\"stop\" typed: U-Boot started, relaying");
    }

    void _write_to_program() {
        if (_program_open && !_write_all(_line.master_fd(), _to_program, _bytes_to_program))
            _program_closed();
    }

    void _write_to_uboot() {
        if (_uboot_open && !_write_all(_sandbox->console_fd(), _to_uboot, _bytes_to_uboot))
            _uboot_closed();
    }

    // Writes what the side takes now, keeping the rest; false when it has
    // closed.
    static bool _write_all(int fd, std::string& pending, std::atomic<std::size_t>& written) {
        while (!pending.empty()) {
            const ssize_t count = write(fd, pending.data(), pending.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && errno == EAGAIN)
                return true;
            if (count <= 0)
                return false;
            pending.erase(0, static_cast<std::size_t>(count));
            written += static_cast<std::size_t>(count);
        }
        return true;
    }

    // A side that reads its end (EOF, or EIO once no one holds its far
    // side) is left alone; the other is still read.
    void _program_closed() {
        _program_open = false;
        _to_program.clear();
        _note("the program's side closed");
    }

    void _uboot_closed() {
        _uboot_open = false;
        _to_uboot.clear();
        _note("U-Boot's console closed");
    }

    void _keep_uboot_output(std::string_view bytes) {
        // The time of a chunk after a pause, not of each echoed key.
        std::string shown;
        const Clock::time_point now = Clock::now();
        if (now - _last_output >= std::chrono::milliseconds(50))
            shown = fmt::format("[{:.3f} s]", _seconds_since_start());
        _last_output = now;
        if (bytes.size() > _kept_output)
            bytes.remove_prefix(bytes.size() - _kept_output);
        for (const char c : bytes) {
            if (c == '\n')
                shown += "\\n\n";
            else if (c == '\r')
                shown += "\\r";
            else if (c >= ' ' && c <= '~')
                shown += c;
            else
                shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        }
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_uboot_head.size() < _kept_output)
            _uboot_head += shown;
        _uboot_tail += shown;
        if (_uboot_tail.size() > _kept_output)
            _uboot_tail.erase(0, _uboot_tail.size() - _kept_output);
    }

    double _seconds_since_start() const {
        return std::chrono::duration<double>(Clock::now() - _started).count();
    }

    void _note(const std::string& event) {
        const double at = _seconds_since_start();
        const std::lock_guard<std::mutex> lock(_mutex);
        _events += fmt::format("{:7.3f} s: {}\n", at, event);
    }

    const std::filesystem::path _build_dir, _dir;
    const Clock::time_point _started;
    PseudoTerminal _line;

    // Shared with the test's thread, under _mutex or atomic.
    mutable std::mutex _mutex;
    std::optional<Clock::time_point> _switch_on;
    std::unique_ptr<UBootSandbox> _sandbox;         // set by the relay's thread
    std::string _events, _uboot_head, _uboot_tail;  // the output as shown in the log
    std::atomic<bool> _stopping{false}, _missed{false};
    std::atomic<std::size_t> _bytes_to_uboot{0}, _bytes_to_program{0};

    // The relay's thread's own.
    Stage _stage = Stage::off;
    Clock::time_point _banner_at, _window_end, _last_output;
    std::string _typed;  // the last four bytes typed in the window
    std::string _to_program, _to_uboot;
    std::size_t _bytes_to_program_from_uboot = 0;
    bool _program_open = true, _uboot_open = false;

    std::thread _thread;  // last: starts once the rest is in place
};

}  // namespace kelo2
