// The restart into the boot loader's console at the fast pace: each line goes
// as soon as the stage that takes it has printed, and reaches that stage.

#include "base/debug.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;

namespace {

using namespace std::chrono_literals;

struct RestartCase {
    const char* name;
    std::function<void(FakeBootLoader&)> instrument;
    // The latest virtual time at which the version query may go: the restart
    // (0.3 s), what the instrument takes beside it, and the short waits.
    double query_by_s;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class FastRestart : public ::testing::TestWithParam<RestartCase> {};

// From the running application to the console: the lines of the steady pace
// in their order, each ended as there, every "stop" taken by its stage (the
// model notes only the ones a stage took; a "stop" in a restart, while
// U-Boot loads or before a pausing banner's prompt is lost), and the
// version query within a fraction of a second of the console's readiness.
TEST_P(FastRestart, StopsEachStageAsSoonAsItWaitsAndReachesTheConsole) {
    const RestartCase& c = GetParam();
    BootLoaderSession session(0, Pace::fast);
    session.loader.starts_in_application = true;
    c.instrument(session.loader);
    session.conn.prepare_upload();

    // The countdown takes the first key of "stop", the console the rest.
    const bool countdown = session.loader.faults.autoboot == kelo2sim::Autoboot::any_key;
    EXPECT_THAT(session.loader.lines(), ElementsAre("syst:rest", "stop", countdown ? "top" : "stop",
                                                    "printenv tavrin_ver", "sf probe"));
    EXPECT_THAT(session.loader.wire().writes, ElementsAre("syst:rest\r\n", "stop\r\n", "stop\r\n",
                                                          "printenv tavrin_ver\r", "sf probe\r"));
    EXPECT_EQ(output_texts(session.output).back(), "Uboot version 1.4.2");
    EXPECT_LE(session.loader.line_times().at(3), c.query_by_s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FastRestart,
    ::testing::Values(
        // The application answers "syst:rest" at once, the first-stage
        // loader prints its banner 0.3 s later, U-Boot at once after "stop".
        RestartCase{"KeyedAutoboot", [](FakeBootLoader&) {}, 1.1},
        RestartCase{"Countdown",
                    [](FakeBootLoader& l) { l.faults.autoboot = kelo2sim::Autoboot::any_key; },
                    0.7},
        RestartCase{"AFirstStageThatLoadsUBootForAWhile",
                    [](FakeBootLoader& l) { l.faults.uboot_load_time = 2500ms; }, 3.6},
        RestartCase{"ABannerThatPausesWhileItProbesDram",
                    [](FakeBootLoader& l) { l.faults.banner_pause = 350ms; }, 1.5},
        RestartCase{"ACountdownAfterAPausingBanner",
                    [](FakeBootLoader& l) {
                        l.faults.autoboot = kelo2sim::Autoboot::any_key;
                        l.faults.banner_pause = 350ms;
                    },
                    1.1},
        RestartCase{"ABridgeThatHoldsBytes16Ms", [](FakeBootLoader& l) { l.bridge_latency = 16ms; },
                    1.2},
        RestartCase{"ABridgeAndACountdown",
                    [](FakeBootLoader& l) {
                        l.bridge_latency = 16ms;
                        l.faults.autoboot = kelo2sim::Autoboot::any_key;
                    },
                    0.8},
        // The shortest windows the simulator offers.
        RestartCase{"ShortWindows",
                    [](FakeBootLoader& l) {
                        l.faults.first_stage_window = 1s;
                        l.faults.autoboot_delay = 1s;
                    },
                    1.1}),
    [](const auto& info) { return std::string(info.param.name); });

// A silent instrument gets the same lines, and the version query's message
// and hint, within a few seconds.
TEST(FastRestart, ASilentInstrumentFailsWithTheNoResponseMessageSoon) {
    BootLoaderSession session(0, Pace::fast);
    session.loader.starts_in_application = true;
    session.loader.faults.silent = true;
    session.loader.gives_up_at = 60;
    try {
        session.conn.prepare_upload();
        FAIL() << "no failure";
    } catch (const RuntimeError& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "Did not get any response from serial device. As a last resort, you might try "
                  "to turn off the instrument, and then turn it on just after starting this "
                  "update application.");
        EXPECT_THAT(failure.hint(), ::testing::HasSubstr("--recover"));
    }
    EXPECT_THAT(session.loader.wire().writes,
                ElementsAre("syst:rest\r\n", "stop\r\n", "stop\r\n", "printenv tavrin_ver\r"));
    EXPECT_LE(session.time.now, 6.0);
}

}  // namespace

}  // namespace kelo2
