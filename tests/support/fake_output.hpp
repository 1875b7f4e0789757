#pragma once

#include "output/stream_output.hpp"
#include "support/recording_stream.hpp"

#include <string>

namespace kelo2 {

// The program's output as a test reads it: what the console would show on
// standard output and standard error, rendered by the program's own
// StreamOutput, and how much of it the program asked to show at once.
class FakeOutput : public Output {
public:
    // Like standard error, the error stream shows what waits on the output
    // stream before its own text.
    FakeOutput() : _shown(_out, _err) { _err.tie(&_out); }

    void line(const std::string& text) override { _shown.line(text); }
    void log_line(const std::string& time_of_day, const std::string& text) override {
        _shown.log_line(time_of_day, text);
    }
    void receive_begun() override { _shown.receive_begun(); }
    void receive_ended(const std::string& rendering) override { _shown.receive_ended(rendering); }
    void sender_line(const std::string& text) override { _shown.sender_line(text); }
    void failure(const std::string& trace, const std::string& message) override {
        _shown.failure(trace, message);
    }
    void flush() override { _shown.flush(); }

    // Standard output, and the part of it that was flushed.
    const std::string& text() const { return _out.text(); }
    std::string flushed() const { return _out.flushed(); }
    // Standard error, and the part of it that was flushed.
    const std::string& err_text() const { return _err.text(); }
    std::string err_flushed() const { return _err.flushed(); }
    void clear() {
        _out.clear();
        _err.clear();
    }

private:
    RecordingStream _out;
    RecordingStream _err;
    StreamOutput _shown;
};

}  // namespace kelo2
