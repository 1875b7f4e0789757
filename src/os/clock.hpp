#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace kelo2 {

// Local time of day and waiting: the one other thing besides the port that
// the tests replace, with a virtual clock.
class Clock {
public:
    virtual ~Clock() = default;

    // Whole seconds since local midnight.
    virtual std::chrono::seconds time_of_day() = 0;

    // Waits for seconds, fractions included.
    virtual void sleep(double seconds) = 0;

    // Seconds from a fixed point of no meaning, never going back: for
    // measuring how long a wait has lasted.
    virtual double monotonic_s() = 0;

    // The moment now, for times kept in UTC.
    virtual std::chrono::system_clock::time_point utc_now() = 0;
};

std::unique_ptr<Clock> make_system_clock();

// "%H:%M:%S" of a time of day; values of a day or more wrap to the next day.
std::string format_time_of_day(std::chrono::seconds since_midnight);

}  // namespace kelo2
