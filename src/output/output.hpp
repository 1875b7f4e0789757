#pragma once

#include <cstdint>
#include <string>

namespace kelo2 {

// What the program shows its user while it runs, failures included. The
// code reports what happened; an implementation decides how it is shown: on
// the console (StreamOutput), with a prefix per instrument (PrefixedOutput),
// in a test's record. The option parser's help text and usage error are not
// among it: the entry point writes them itself.
class Output {
public:
    virtual ~Output() = default;

    // A plain line: the banners, the statistics lines, the closing lines, the
    // version report.
    virtual void line(const std::string& text) = 0;

    // A log line: the time of day ("%H:%M:%S"), ": " and the text. Shown at once.
    virtual void log_line(const std::string& time_of_day, const std::string& text) = 0;

    // The trace of one receive window, as one line: its label, shown as the
    // window begins, then the rendering of what came, shown as it ends.
    virtual void receive_begun() = 0;
    virtual void receive_ended(const std::string& rendering) = 0;

    // A line of the XMODEM sender about a transfer in trouble, on the error
    // stream. Shown at once.
    virtual void sender_line(const std::string& text) = 0;

    // A failure that ended the run, or one instrument's part of it: its trace
    // (see full_stack, which ends with a line end), an empty line, and
    // "Error: " with its message. Shown at once.
    virtual void failure(const std::string& trace, const std::string& message) = 0;

    // Shows everything reported so far: before another program takes the
    // console.
    virtual void flush() = 0;

    // The progress of each image's transfer, which an implementation may show
    // once show_progress() asked for it; by default nothing is shown.
    // transfer_begun comes with the image's name (its row's prefix) and size
    // in bytes, transfer_progress with the bytes acknowledged so far, and
    // transfer_ended once the transfer is over, whether it succeeded or not.
    virtual void show_progress() {}
    virtual void transfer_begun(const std::string& /*name*/, std::uint64_t /*size*/) {}
    virtual void transfer_progress(std::uint64_t /*done*/) {}
    virtual void transfer_ended() {}
};

}  // namespace kelo2
