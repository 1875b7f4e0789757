#include "output/stream_output.hpp"

#include <utility>

namespace kelo2 {

StreamOutput::StreamOutput(std::ostream& out, std::ostream& err, bool err_is_terminal,
                           ProgressLine::Now now)
    : _out(out), _err(err), _err_is_terminal(err_is_terminal), _now(std::move(now)) {}

void StreamOutput::line(const std::string& text) {
    _end_progress_line();
    _out << text << '\n';
}

void StreamOutput::log_line(const std::string& time_of_day, const std::string& text) {
    _end_progress_line();
    _out << time_of_day << ": " << text << std::endl;
}

void StreamOutput::receive_begun() {
    _end_progress_line();
    _out << "Receiving: " << std::flush;
}

void StreamOutput::receive_ended(const std::string& rendering) {
    _end_progress_line();
    _out << rendering << std::endl;
}

void StreamOutput::sender_line(const std::string& text) {
    _end_progress_line();
    _err << text << '\n' << std::flush;
}

void StreamOutput::failure(const std::string& trace, const std::string& message) {
    _end_progress_line();
    _out << trace << '\n' << "Error: " << message << std::endl;
}

void StreamOutput::flush() { _out.flush(); }

void StreamOutput::show_progress() { _progress_shown = _err_is_terminal; }

void StreamOutput::transfer_begun(const std::string& name, std::uint64_t size) {
    if (!_progress_shown) {
        return;
    }
    _end_progress_line();
    _progress.emplace(name, size, _now);
    _draw_progress();
}

// A line that another line has ended is drawn again at once; a line on show
// only as often as ProgressLine allows.
void StreamOutput::transfer_progress(std::uint64_t done) {
    if (!_progress) {
        return;
    }
    _progress->report(done);
    if (_drawn.empty() || _progress->due()) {
        _draw_progress();
    }
}

// The last state is drawn before the line end; a progress line that another
// line ended after its last drawing stays ended.
void StreamOutput::transfer_ended() {
    if (!_progress) {
        return;
    }
    if (!_drawn.empty()) {
        _draw_progress();
    }
    _end_progress_line();
    _progress.reset();
}

// Back to the line's start, the text, then blanks over what a longer text
// before it left. The text on show already is not written again.
void StreamOutput::_draw_progress() {
    std::string text = _progress->draw();
    if (text == _drawn) {
        return;
    }
    const std::size_t blanks = _drawn.size() > text.size() ? _drawn.size() - text.size() : 0;
    _err << '\r' << text << std::string(blanks, ' ') << std::flush;
    _drawn = std::move(text);
}

void StreamOutput::_end_progress_line() {
    if (_drawn.empty()) {
        return;
    }
    _err << '\n' << std::flush;
    _drawn.clear();
}

}  // namespace kelo2
