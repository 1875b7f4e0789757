/*
 * Forwards each report to the shared output while holding the shared lock, with the prefix added
 * first. The mutex is not recursive, so these methods must not call one another, and the output
 * behind them must not take the same lock.
 */
#include "output/prefixed_output.hpp"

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
    // Joined to the time, the prefix comes first on the line.
    _output.log_line(_prefix + time_of_day, text);
}

// Shows nothing yet, as other instruments may write before the window ends; receive_ended supplies
// the label.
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

void PrefixedOutput::failure(const std::string& trace, const std::string& message) {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.line(_prefixed(trace + "\nError: " + message));
    _output.flush();
}

void PrefixedOutput::flush() {
    const std::lock_guard<std::mutex> hold(_lock);
    _output.flush();
}

// An empty line gets the prefix without its trailing blanks.
std::string PrefixedOutput::_prefixed(const std::string& text) const {
    // For a prefix that is empty or all blanks the search gives npos, and npos + 1 wraps to 0, so
    // bare is empty.
    const std::string bare = _prefix.substr(0, _prefix.find_last_not_of(' ') + 1);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // With the prefix "[a] ", the text "x\n\ny" becomes "[a] x\n[a]\n[a] y".
        out += (line.empty() ? bare : _prefix) + line;
        if (end == std::string::npos) {
            return out;
        }
        out += '\n';
        start = end + 1;
    }
}

}  // namespace kelo2
