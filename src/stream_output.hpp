#pragma once

#include "output.hpp"

#include <ostream>

namespace kelo2 {

// The program's output on two streams, standard output and standard error in
// the program. Plain lines wait in the stream's buffer; everything that is to
// be shown at once is flushed.
class StreamOutput : public Output {
public:
    StreamOutput(std::ostream& out, std::ostream& err);

    void line(const std::string& text) override;
    void log_line(const std::string& time_of_day, const std::string& text) override;
    void receive_begun() override;
    void receive_ended(const std::string& rendering) override;
    void sender_line(const std::string& text) override;
    void help(const std::string& text) override;
    void usage_error(const std::string& text) override;
    void flush() override;

private:
    std::ostream& _out;
    std::ostream& _err;
};

}  // namespace kelo2
