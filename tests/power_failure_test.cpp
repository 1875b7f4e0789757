// The test boot loader's power, which a run of the program can meet: a
// failure at a chosen virtual time while the program works, and the return
// of the power while it only reads.

#include "cli/main.hpp"
#include "support/boot_loader_session.hpp"
#include "support/release_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

using Stage = kelo2sim::Instrument::Stage;

const std::vector<std::string> update_args{"-w", "-p", "/dev/ttyKELO"};

int run_update(FakeBootLoader& loader, VirtualTime& time, const ReleaseDir& release,
               FakeOutput& output) {
    return Main(output, release_binaries(),
                {.args = update_args,
                 .data_dir = release.path(),
                 .connect = virtual_connections(loader, time)})
        .run();
}

// When a whole update against a fresh boot loader sends its first line
// that starts so, in virtual seconds.
double first_line_time(const std::string& start) {
    const ReleaseDir release;
    VirtualTime time;
    FakeBootLoader loader(time);
    FakeOutput output;
    EXPECT_EQ(run_update(loader, time, release, output), 0) << output.text();
    const auto& lines = loader.lines();
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.starts_with(start); });
    EXPECT_NE(found, lines.end()) << start;
    return loader.line_times().at(static_cast<std::size_t>(found - lines.begin()));
}

TEST(FakeBootLoaderPower, AFailureDuringAnEraseLeavesItTornAndTheBootSilent) {
    const double erase_at = first_line_time("sf erase ");  // its 64 KiB take 66 ms
    const ReleaseDir release;
    VirtualTime time;
    FakeBootLoader loader(time);
    loader.power_fails_at(erase_at + 0.03);
    FakeOutput output;

    try {
        EXPECT_NE(run_update(loader, time, release, output), 0) << output.text();
    } catch (const std::exception&) {
        // the program's failure, as its entry point would report it
    }
    ASSERT_EQ(loader.power_events().size(), 1u);
    EXPECT_FALSE(loader.power_events()[0].first);
    EXPECT_NEAR(loader.power_events()[0].second, erase_at + 0.03, 0.001);
    EXPECT_EQ(loader.torn().size(), 1u);
    EXPECT_EQ(loader.stage(), Stage::off);

    // The power returns while the port is only read: the first-stage loader
    // speaks, then the boot finds the torn image and nothing more comes.
    const double back = time.now + 1;
    loader.power_returns_at(back);
    const auto port = loader.open();
    const Bytes heard = port->read(4096, std::chrono::seconds(20));
    EXPECT_NE(heard.find("First Stage Boot Loader"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("KELO-II ready"), std::string::npos) << heard;
    EXPECT_EQ(loader.stage(), Stage::halted);
    EXPECT_TRUE(loader.power_events().back().first);
    EXPECT_NEAR(loader.power_events().back().second, back, 0.001);
}

TEST(FakeBootLoaderPower, StartsPoweredOffAndLosesWhatIsSentUntilPowerOn) {
    VirtualTime time;
    FakeBootLoader loader(time);
    loader.starts_powered_off = true;
    const auto port = loader.open();
    port->write("printenv\r");
    EXPECT_EQ(port->read(100, std::chrono::seconds(5)), "");
    loader.power_on();
    port->write("stop");  // too early: the first-stage loader starts after 0.3 s
    time.now += 1;
    port->write("stop");
    time.now += 1;
    port->write("stop");
    const Bytes heard = port->read(4096, std::chrono::seconds(1));
    EXPECT_TRUE(heard.ends_with("type 'stop' to abort\r\n\r\n=> ")) << heard;
    EXPECT_EQ(loader.lines(), (std::vector<std::string>{"stop", "stop"}));
}

}  // namespace

}  // namespace kelo2
