#pragma once

#include "output/output.hpp"
#include "output/progress_line.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace kelo2 {

// The program's output on two streams, standard output and standard error in
// the program. Plain lines wait in the stream's buffer; everything that is to
// be shown at once is flushed.
//
// Once progress is asked for, and only when the error stream is a terminal,
// each transfer's progress line is drawn on the error stream and redrawn in
// place, and ends with a line end when the transfer ends. Any other line,
// on either stream, first ends the progress line's; the next report draws it
// again below.
class StreamOutput : public Output {
public:
    // err_is_terminal tells whether err is shown on a terminal; now is the
    // time for the progress line's rate.
    StreamOutput(std::ostream& out, std::ostream& err, bool err_is_terminal = false,
                 ProgressLine::Now now = &std::chrono::steady_clock::now);

    void line(const std::string& text) override;
    void log_line(const std::string& time_of_day, const std::string& text) override;
    void receive_begun() override;
    void receive_ended(const std::string& rendering) override;
    void sender_line(const std::string& text) override;
    void failure(const std::string& trace, const std::string& message) override;
    void flush() override;

    void show_progress() override;
    void transfer_begun(const std::string& name, std::uint64_t size) override;
    void transfer_progress(std::uint64_t done) override;
    void transfer_ended() override;

private:
    void _draw_progress();
    void _end_progress_line();

    std::ostream& _out;
    std::ostream& _err;
    bool _err_is_terminal;
    ProgressLine::Now _now;
    bool _progress_shown = false;
    std::optional<ProgressLine> _progress;  // of the transfer under way, when shown
    std::string _drawn;  // the progress line's text on err's current line; empty when none
};

}  // namespace kelo2
