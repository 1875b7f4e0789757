#include "dialogue/reply_end.hpp"

#include <string_view>
#include <utility>

namespace kelo2 {

namespace {

// The boot loader's prompt with the line end before it.
constexpr std::string_view prompt_line = "\n=> ";
constexpr char crc_request = 'C';
constexpr char nak = 0x15;

bool ends_with(const Bytes& window, std::string_view tail) {
    return window.size() >= tail.size() &&
           window.compare(window.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

ReplyEnd::ReplyEnd(std::string command, Mark mark) : _command(std::move(command)), _mark(mark) {}

bool ReplyEnd::reached(const Bytes& window) {
    if (!_echo_end) {
        // Only the tail is compared, so a caller that skips a byte can miss the echo.
        if (ends_with(window, _command)) {
            _echo_end = window.size();
        }
        return false;
    }
    const std::size_t after_echo = window.size() - *_echo_end;
    if (_mark == Mark::prompt) {
        // All four bytes of the prompt line must follow the echo.
        return after_echo >= prompt_line.size() && ends_with(window, prompt_line);
    }
    return after_echo >= 2 && ends_in_request(window);
}

bool ends_in_request(const Bytes& window) {
    if (window.size() < 2) {
        return false;
    }
    const char last = window.back();
    // A C within a line, as in "CRC", is no request.
    return (last == crc_request || last == nak) && window[window.size() - 2] == '\n';
}

bool ends_at_prompt(const Bytes& window) { return ends_with(window, prompt_line); }

}  // namespace kelo2
