// The hint about a port driver's latency timer: its text, and where an update
// shows it.

#include "serial/latency_hint.hpp"
#include "serial/latency_timer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kelo2 {

namespace {

struct HintCase {
    std::string name;
    std::optional<unsigned> timer_ms;
    unsigned baud_rate;
    std::optional<std::string> hint;
};

std::ostream& operator<<(std::ostream& out, const HintCase& c) { return out << c.name; }

std::string hint_for(const std::string& ms, const std::string& speed_up) {
    return "The driver of COM5 holds the instrument's replies for up to " + ms +
           " ms; a latency timer of 1 ms makes the transfers about " + speed_up +
           " times as fast: Device Manager > Ports (COM & LPT) > COM5 > Properties > Port "
           "Settings > Advanced... > Latency Timer (msec)";
}

class LatencyHint : public testing::TestWithParam<HintCase> {};

TEST_P(LatencyHint, TellsHowMuchALowerTimerGains) {
    EXPECT_EQ(latency_hint("COM5", GetParam().timer_ms, GetParam().baud_rate), GetParam().hint);
}

// At 921600 baud a block of 1029 bytes takes 11.17 ms on the wire.
INSTANTIATE_TEST_SUITE_P(
    Timers, LatencyHint,
    testing::Values(HintCase{"Unknown", std::nullopt, 921600, std::nullopt},
                    HintCase{"Zero", 0, 921600, std::nullopt},
                    HintCase{"AlreadyLowest", 1, 921600, std::nullopt},
                    HintCase{"Two", 2, 921600, hint_for("2", "1.1")},
                    HintCase{"DriversDefault", 16, 921600, hint_for("16", "2.2")},
                    HintCase{"Highest", 255, 921600, hint_for("255", "21.9")},
                    // A slower line gains less: 89.3 ms on the wire.
                    HintCase{"SlowerLine", 16, 115200, hint_for("16", "1.2")}),
    [](const testing::TestParamInfo<HintCase>& info) { return info.param.name; });

// The system's reader finds nothing for ports it does not know, and fails for
// none; under Wine no port has a latency timer either.
TEST(LatencyTimer, IsUnknownForAPortWithoutOne) {
    for (const std::string device : {"COM250", "\\\\.\\COM251", "COM1", "/dev/ttyKELO", ""}) {
        EXPECT_EQ(latency_timer_ms(device), std::nullopt) << device;
    }
}

}  // namespace

}  // namespace kelo2
