// A transfer on a line of its own rate: the boot loader's offer to switch, the
// switch of the port, the carriage returns until the receiver announces
// itself at the new rate, and the switch back with an escape; what fails
// when the line cannot carry the rate.

#include "base/debug.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr char carriage_return = '\r';
constexpr char escape = 0x1B;

// The virtual times of the writes of one key.
std::vector<double> key_times(const ScriptedPort& wire, char key) {
    std::vector<double> times;
    for (std::size_t i = 0; i < wire.writes.size(); ++i) {
        if (wire.writes[i] == Bytes(1, key)) {
            times.push_back(wire.write_times[i]);
        }
    }
    return times;
}

// The index of the first write that begins with text, or the count of writes.
std::size_t write_index(const ScriptedPort& wire, const std::string& text) {
    const auto it = std::find_if(wire.writes.begin(), wire.writes.end(),
                                 [&text](const Bytes& w) { return w.starts_with(text); });
    return static_cast<std::size_t>(it - wire.writes.begin());
}

std::size_t key_index(const ScriptedPort& wire, char key) {
    return write_index(wire, Bytes(1, key));
}

// A session of the one image APU0 (cpu0.bin) at rate.
struct RateSession {
    RateSession(unsigned rate, std::size_t size, Pace pace = Pace::steady, unsigned verbosity = 0)
        : session(verbosity, pace) {
        image = write_image(dir, "cpu0.bin", size);
        session.conn.transfer_at(rate);
    }
    void upload() { session.conn.upload_app(release_binaries()[0], dir.path().string()); }

    TempDir dir;
    Bytes image;
    BootLoaderSession session;
};

}  // namespace

// At either pace: loadx with the rate in decimal; the port switched no sooner
// than 100 ms after the offer; a carriage return at the new rate; the
// image intact; the switch back no sooner than 100 ms after its offer, then
// one escape; the variables at the console's rate.
TEST(TransferRate, SwitchesTheLineForTheTransferAndBack) {
    for (const Pace pace : {Pace::steady, Pace::fast}) {
        SCOPED_TRACE(pace == Pace::fast ? "fast" : "steady");
        RateSession s(3000000, 3000, pace);
        s.upload();

        const FakeBootLoader& loader = s.session.loader;
        const ScriptedPort& wire = loader.wire();
        EXPECT_EQ(wire.writes.at(0), "loadx 1000 3000000\r\n");
        EXPECT_THAT(wire.rates, ElementsAre(3000000u, 921600u));
        ASSERT_EQ(loader.loads().size(), 1u);
        EXPECT_EQ(loader.loads()[0].data.substr(0, s.image.size()), s.image);
        EXPECT_EQ(loader.flash().at(0xC00000), s.image);
        EXPECT_THAT(loader.lines(), ElementsAre("loadx 1000 3000000", "setenv apu0_addr 1000",
                                                "setenv apu0_off C00000", "setenv apu0_len BB8",
                                                "sf erase $apu0_off +$apu0_len",
                                                "sf write $apu0_addr $apu0_off $apu0_len"));

        const auto returns = key_times(wire, carriage_return);
        ASSERT_EQ(returns.size(), 1u);
        EXPECT_GE(returns[0] - wire.write_times.at(0), 0.1);
        const auto escapes = key_times(wire, escape);
        ASSERT_EQ(escapes.size(), 1u);
        // The escape follows the last block's end (EOT) by at least 100 ms.
        const std::size_t eot = write_index(wire, "\x04");
        ASSERT_LT(eot, wire.writes.size());
        EXPECT_GE(escapes[0] - wire.write_times[eot], 0.1);
        EXPECT_LT(key_index(wire, escape), write_index(wire, "setenv"));
    }
}

// The estimate scales with the line's rate: the release's largest image
// takes 132 s at the console's rate and 40 s at 3,000,000 bits a second.
TEST(TransferRate, TheEstimateAssumesTheFasterLine) {
    EXPECT_EQ(upload_time_s(7797692, 921600), 132u);
    EXPECT_EQ(upload_time_s(7797692, 3000000), 40u);
    EXPECT_EQ(upload_time_s(7797692, 12000000), 10u);
    RateSession s(3000000, 1081416, Pace::fast);
    s.upload();
    EXPECT_EQ(output_lines(s.session.output).at(1), "12:00:00: Transfering APU0... (ETA 12:00:05)");
}

// Verbosity 3 shows the rate set and the rate the port reports.
TEST(TransferRate, VerbosityThreeShowsTheRateThePortReports) {
    RateSession s(3000000, 100, Pace::fast, 3);
    s.upload();
    const auto texts = output_texts(s.session.output);
    EXPECT_THAT(texts,
                testing::Contains("Line rate set to 3000000 bps, the port reports 3000000 bps"));
    EXPECT_THAT(texts,
                testing::Contains("Line rate set to 921600 bps, the port reports 921600 bps"));
}

// A carriage return that is lost on the way is sent again until the receiver
// announces itself.
TEST(TransferRate, SendsTheCarriageReturnAgainUntilTheReceiverAnswers) {
    RateSession s(3000000, 2000, Pace::fast);
    s.session.loader.faults.boot_loader.lost_carriage_returns = 2;
    s.upload();
    const auto returns = key_times(s.session.loader.wire(), carriage_return);
    ASSERT_EQ(returns.size(), 3u);
    EXPECT_NEAR(returns[2] - returns[0], 1.0, 0.01);
    EXPECT_EQ(s.session.loader.flash().at(0xC00000), s.image);
}

// At the console's own rate, loadx gets no rate and the port stays.
TEST(TransferRate, AtTheConsolesRateLoadxTakesNoRate) {
    RateSession s(921600, 2000);
    s.upload();
    EXPECT_EQ(s.session.loader.wire().writes.at(0), "loadx 1000\r\n");
    EXPECT_TRUE(s.session.loader.wire().rates.empty());
    EXPECT_EQ(s.session.loader.flash().at(0xC00000), s.image);
}

// A rate that the instrument's UART cannot make garbles the carriage
// returns: after three seconds of them the update stops, before any erase,
// with what to do; a port that does not run at the rate stops it the same way.
TEST(TransferRate, ARateTheLineCannotCarryStopsBeforeAnyErase) {
    struct Row {
        const char* name;
        double uart_rate_error;
        unsigned reported_rate;
        const char* reason;
        std::size_t carriage_returns;
    };
    const std::vector<Row> rows{
        {"uart off", 0.05, 0, "The instrument did not answer at 3000000 bps", 6},
        {"port off", 0, 9600, "The serial port runs at 9600 bps, not at 3000000 bps", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateSession s(3000000, 2000, Pace::fast);
        s.session.loader.faults.switched_rate_error = row.uart_rate_error;
        s.session.loader.reported_rate = row.reported_rate;
        EXPECT_THROW_MSG(s.upload(), RuntimeError,
                         std::string(row.reason) +
                             ". The boot loader now waits for a key at 3000000 bps, which this "
                             "line cannot carry. Nothing has been erased. Turn the instrument "
                             "off and on, then update without --baud or with a lower rate.");
        EXPECT_EQ(key_times(s.session.loader.wire(), carriage_return).size(), row.carriage_returns);
        EXPECT_THAT(s.session.loader.lines(), ElementsAre("loadx 1000 3000000"));
        EXPECT_TRUE(s.session.loader.flash().empty());
        EXPECT_LT(s.session.time.now, 5.0);
    }
}

// After an image has been written, the message says so instead.
TEST(TransferRate, AFailureAfterAnImageWrittenSaysWhatIsWritten) {
    TempDir dir;
    write_image(dir, "cpu0.bin", 1000);
    write_image(dir, "cpu1.bin", 1000);
    BootLoaderSession session(0, Pace::fast);
    session.conn.transfer_at(3000000);
    session.conn.upload_app(release_binaries()[0], dir.path().string());
    session.loader.faults.switched_rate_error = -0.04;
    EXPECT_THROW_MSG_THAT(session.conn.upload_app(release_binaries()[1], dir.path().string()),
                          RuntimeError,
                          HasSubstr(". The images before APU1 have been written; the boot "
                                    "loader's environment has not been saved. Turn the "
                                    "instrument off and on"));
}

// A transfer that fails at the new rate still switches back, then fails as
// at the console's rate.
TEST(TransferRate, AFailedTransferSwitchesBackThenFailsAsUsual) {
    RateSession s(3000000, 2000, Pace::fast);
    s.session.loader.faults.boot_loader.xmodem.damaged_blocks = true;
    EXPECT_THROW_MSG_THAT(s.upload(), RuntimeError, testing::EndsWith("cpu0.bin failed"));
    const ScriptedPort& wire = s.session.loader.wire();
    EXPECT_THAT(wire.rates, ElementsAre(3000000u, 921600u));
    EXPECT_EQ(key_times(wire, escape).size(), 1u);
    EXPECT_TRUE(s.session.loader.flash().empty());
}

}  // namespace kelo2
