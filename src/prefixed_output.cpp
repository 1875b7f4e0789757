/*
 * Passes output on to another Output under a mutex supplied by the caller, so that several objects
 * sharing both write one whole message at a time. The prefix tells their lines apart; help and
 * usage errors go through without it. The mutex is used in place, not copied, and must outlive
 * this object.
 */
#include "prefixed_output.hpp"

#include <utility>

namespace kelo2 {

PrefixedOutput::PrefixedOutput(Output& output, std::mutex& lock, std::string prefix)
    : _output(output), _lock(lock), _prefix(std::move(prefix)) {}

void PrefixedOutput::line(const std::string& text) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.line(_prefixed(text));
}

void PrefixedOutput::log_line(const std::string& time_of_day, const std::string& text) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.log_line(_prefix + time_of_day, text);
}

// Writes nothing: an open "Receiving: " would let another holder of the lock write into the middle
// of the line. receive_ended writes both halves together.
void PrefixedOutput::receive_begun() {}

void PrefixedOutput::receive_ended(const std::string& rendering) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.line(_prefix + "Receiving: " + rendering);
    _output.flush();
}

void PrefixedOutput::sender_line(const std::string& text) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.sender_line(_prefixed(text));
}

void PrefixedOutput::help(const std::string& text) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.help(text);
}

void PrefixedOutput::usage_error(const std::string& text) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.usage_error(text);
}

void PrefixedOutput::flush() {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.flush();
}

// A line end that closes the text gets no prefix after it: with prefix "1: ", "a\nb\n" gives "1:
// a\n1: b\n". Empty text gives the prefix alone.
std::string PrefixedOutput::_prefixed(const std::string& text) const {
    std::string out = _prefix;
    for (std::size_t at = 0; at < text.size(); ++at) {
        out += text[at];
        if (text[at] == '\n' && at + 1 < text.size()) {
            out += _prefix;
        }
    }
    return out;
}

}  // namespace kelo2
