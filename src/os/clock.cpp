/*
 * Takes the time of day from the C library's local time, waits and their measurement from the
 * standard library, and UTC moments from the system clock.
 */
#include "os/clock.hpp"

#include "os/local_time.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace kelo2 {

namespace {

class SystemClock : public Clock {
public:
    std::chrono::seconds time_of_day() override {
        const std::tm local = local_time(std::time(nullptr));
        return std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
               std::chrono::seconds(local.tm_sec);
    }

    void sleep(double seconds) override {
        if (seconds > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        }
    }

    // The steady clock is used because setting the system's time does not move it.
    double monotonic_s() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::chrono::system_clock::time_point utc_now() override {
        return std::chrono::system_clock::now();
    }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

std::string format_time_of_day(std::chrono::seconds since_midnight) {
    const long long day = 24 * 60 * 60;
    // The second remainder brings negative values into the day: -1 gives -1 + 86400 = 86399, shown
    // as 23:59:59, and 90000 gives 3600, shown as 01:00:00.
    const long long s = ((since_midnight.count() % day) + day) % day;
    return fmt::format("{:02d}:{:02d}:{:02d}", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace kelo2
