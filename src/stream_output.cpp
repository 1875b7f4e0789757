/*
 * Writes the program's output to two streams held by reference, which must outlive the object.
 */
#include "stream_output.hpp"

namespace kelo2 {

StreamOutput::StreamOutput(std::ostream& out, std::ostream& err) : _out(out), _err(err) {}

void StreamOutput::line(const std::string& text) { _out << text << '\n'; }

void StreamOutput::log_line(const std::string& time_of_day, const std::string& text) {
    _out << time_of_day << ": " << text << std::endl;
}

// Leaves the line open for receive_ended to complete; other text sent to _out in between would
// land in the middle of it.
void StreamOutput::receive_begun() { _out << "Receiving: " << std::flush; }

void StreamOutput::receive_ended(const std::string& rendering) { _out << rendering << std::endl; }

void StreamOutput::sender_line(const std::string& text) { _err << text << '\n' << std::flush; }

void StreamOutput::help(const std::string& text) { _out << text << std::flush; }

void StreamOutput::usage_error(const std::string& text) { _err << text << std::flush; }

void StreamOutput::flush() { _out.flush(); }

}  // namespace kelo2
