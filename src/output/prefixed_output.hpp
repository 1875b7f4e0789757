#pragma once

#include "output/output.hpp"

#include <mutex>
#include <string>

namespace kelo2 {

// One instrument's output among several that share the program's output:
// every line it shows starts with its prefix ("[/dev/ttyUSB1] ") and is
// written whole, under a lock that all of them share, so that lines of
// different instruments never mix. A text of several lines, such as a
// failure's trace, gets the prefix on each and is written as one block. A
// receive window's trace is shown as one line when the window ends. Progress
// lines are not shown: several transfers cannot share one line in place.
class PrefixedOutput : public Output {
public:
    // output and lock are shared with the other instruments' outputs and
    // must outlive this one.
    PrefixedOutput(Output& output, std::mutex& lock, std::string prefix);

    void line(const std::string& text) override;
    void log_line(const std::string& time_of_day, const std::string& text) override;
    void receive_begun() override;
    void receive_ended(const std::string& rendering) override;
    void sender_line(const std::string& text) override;
    void failure(const std::string& trace, const std::string& message) override;
    void flush() override;

private:
    // text with the prefix at the start of each of its lines.
    std::string _prefixed(const std::string& text) const;

    Output& _output;
    std::mutex& _lock;
    std::string _prefix;
};

}  // namespace kelo2
