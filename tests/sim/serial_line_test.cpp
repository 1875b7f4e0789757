// The instrument's UART and the serial line: the rates its clock makes,
// what a rate mismatch does to the bytes, and the pace of a switched line.

#include "line_pacer.hpp"
#include "rate_mismatch.hpp"
#include "sim/line_bench.hpp"
#include "uart_rate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

constexpr char esc = 0x1B;

// --- the UART's rates ------------------------------------------------------

TEST(SimUart, RunsAtTheMakeableRateClosestToTheOneAskedFor) {
    struct Case {
        std::uint64_t clock;
        std::uint64_t baud;
        unsigned rate;
        bool usable;  // by a host at baud
    };
    const std::vector<Case> cases = {
        {100'000'000, 921600, 917431, true},  // 100 MHz / 109
        {100'000'000, 115200, 115207, true},
        {100'000'000, 3'000'000, 3'030'303, true},
        {100'000'000, 4'000'000, 4'000'000, true},
        {100'000'000, 6'000'000, 5'882'353, true},     // 2.0 % off
        {100'000'000, 12'000'000, 12'500'000, false},  // 4.2 % off
        {100'000'000, 300, 300, true},
        {50'000'000, 921600, 925926, true},
        {33'333'333, 115200, 115340, true},
        {1'000'000'000, 3'000'000, 3'003'003, true},
        {1'000'000, 9600, 9615, true},
        {1'000'000, 921600, 200'000, false},  // the fastest it makes: the clock / 5
    };
    for (const Case& c : cases) {
        const unsigned rate = uart_rate(c.clock, c.baud);
        EXPECT_EQ(rate, c.rate) << c.clock << " Hz for " << c.baud;
        EXPECT_EQ(rates_agree(rate, static_cast<unsigned>(c.baud)), c.usable)
            << c.clock << " Hz for " << c.baud;
    }
}

TEST(SimUart, RatesAgreeWithinThreePercentOfTheHostsRate) {
    struct Case {
        std::uint64_t uart, host;
        bool agree;
    };
    const std::vector<Case> cases = {
        {3'000'000, 3'000'000, true},  {3'090'000, 3'000'000, true},
        {3'090'001, 3'000'000, false}, {2'910'000, 3'000'000, true},
        {2'909'999, 3'000'000, false}, {917431, 921600, true},
        {921600, 38400, false},        {921600, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rates_agree(c.uart, c.host), c.agree) << c.uart << " vs " << c.host;
}

TEST(SimUart, GarblingNeverLeavesAByteAsItWasNorMakesAControlByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const Bytes seen = garbled(all);
    ASSERT_EQ(seen.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_NE(seen[i], all[i]) << i;
        EXPECT_GE(static_cast<std::uint8_t>(seen[i]), 0x80) << i;  // no CR, ESC, C, ACK...
    }
    EXPECT_EQ(garbled(all), seen);  // always the same
}

TEST(SimLinePacer, TakesANewRateForWhatComesNext) {
    LinePacer pacer(921600);  // 10.85 us a byte
    pacer.sent(1000, Nanos(0));
    const Nanos before = pacer.next_free();
    pacer.set_baud(3'000'000);  // what the line took keeps its time: 3.33 us a byte from now on
    EXPECT_EQ((pacer.next_free() - before).count(), 3333 - 10850);
    pacer.sent(1000, pacer.next_free());
    EXPECT_EQ((pacer.next_free() - before).count(), 1000 * 3333 + 3333 - 10850);
}

// --- rate mismatches on the line ---------------------------------------------

bool all_garbled(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<std::uint8_t>(c) >= 0x80; });
}

TEST(SimSerialLine, AHostAtAnotherRateThanTheConsolesGetsGarbageBothWays) {
    LineBench lb;
    lb.to_console();
    lb.host.set(115200);
    lb.send("printenv\r");
    lb.run_for(100ms);
    const Bytes seen = lb.received();
    EXPECT_EQ(seen.size(), 9u);  // the echo of what arrived, garbled twice; no CR, no command
    EXPECT_TRUE(all_garbled(seen)) << seen;
    lb.host.set(921600);
    lb.send("\x03");
    lb.run_until("=> ");
    EXPECT_EQ(lb.received(), "<INTERRUPT>\r\n=> ");
    EXPECT_EQ(std::count(lb.log.begin(), lb.log.end(),
                         "line: received garbled: the host sends at 115200 bps, the UART runs "
                         "at 917431 bps (696.4 % off)"),
              1);
}

TEST(SimSerialLine, AtAnUnusableRateTheCrNeverArrivesAndNothingIsErased) {
    InstrumentFaults faults;
    faults.chatter = true;  // something the instrument prints while it waits
    LineBench lb({}, faults);
    const std::string data = sample_image(4096, 5);
    lb.bench.flash.write(0, data);
    lb.to_console();
    lb.send("sf probe\r");
    lb.run_until("=> ");
    lb.send("loadx 1000 12000000\r");
    lb.run_until("## Switch baudrate to 12000000 bps and press ENTER ...\r\n");
    lb.host.set(12'000'000);
    lb.run_for(200ms);
    EXPECT_EQ(lb.bench.instrument.uart(), (UartSpeed{12'000'000, 12'500'000}));
    lb.received();
    for (int i = 0; i < 3; ++i) {
        lb.send("\r");
        lb.run_for(300ms);
    }
    lb.send("sf erase 0 +1000\r");
    lb.run_for(1s);
    const Bytes seen = lb.received();
    EXPECT_GT(seen.size(), 100u);  // the status lines
    EXPECT_TRUE(all_garbled(seen));
    EXPECT_EQ(lb.bench.instrument.uart().baud, 12'000'000u);  // still waiting for its CR
    EXPECT_EQ(lb.bench.flash.read(0, data.size()), data);
    const auto count = [&](std::string_view line) {
        return std::count(lb.log.begin(), lb.log.end(), line);
    };
    EXPECT_EQ(count("line: the host's port is at 12000000 bps"), 1);
    EXPECT_EQ(count("console: UART at 12500000 bps for 12000000 (4.2 % off)"), 1);
    EXPECT_EQ(count("line: received garbled: the host sends at 12000000 bps, the UART runs at "
                    "12500000 bps (4.2 % off)"),
              1);
    EXPECT_EQ(count("line: sent garbled: the UART sends at 12500000 bps, the host reads at "
                    "12000000 bps (4.2 % off)"),
              1);
}

// --- the pace of a switched line ---------------------------------------------

// One loadx of `blocks` blocks over the line, the host following the
// console's rate switches when baud is given; how long the blocks took from
// the first one sent to the last one's ACK.
Nanos timed_transfer(LineBench& lb, std::optional<unsigned> baud, int blocks) {
    lb.send(baud ? fmt::format("loadx 1000 {}\r", *baud) : "loadx 1000\r");
    if (baud) {
        lb.run_until("ENTER ...\r\n");
        lb.host.set(*baud);
        lb.run_for(150ms);
        lb.send("\r");
    }
    lb.run_until("bps...\r\nC");
    lb.received();
    lb.run_for(10ms);  // the line idle again
    Nanos took{0};
    for (int n = 1; n <= blocks; ++n) {
        lb.send(block(static_cast<unsigned>(n), sample_image(1024, static_cast<unsigned>(n))));
        took += lb.run_until(std::string(1, ack));
        EXPECT_EQ(lb.received(), std::string(1, ack));
    }
    lb.send(std::string(1, eot));
    if (baud) {
        lb.run_until("ESC ...\r\n");
        lb.host.set(921600);
        lb.run_for(150ms);
        lb.send(std::string(1, esc));
    }
    lb.run_until("=> ");
    lb.received();
    return took;
}

TEST(SimSerialLine, TheWireIsPacedAtTheUartsRateWhileSwitched) {
    LineBench lb(LineSettings{921600, std::nullopt});
    lb.to_console();
    constexpr int blocks = 8;
    // 1029 bytes a block, in a row after the first, which may go 2 ms ahead.
    const auto expected = [](unsigned rate) {
        return Nanos(10'000'000'000LL / rate) * (blocks * 1029) - 2ms;
    };
    const Nanos plain = timed_transfer(lb, std::nullopt, blocks);
    const Nanos switched = timed_transfer(lb, 3'000'000, blocks);
    const Nanos plain_again = timed_transfer(lb, std::nullopt, blocks);
    EXPECT_NEAR(plain.count(), expected(921600).count(), 100'000) << plain.count();
    EXPECT_NEAR(switched.count(), expected(3'030'303).count(), 100'000) << switched.count();
    EXPECT_EQ(plain_again, plain);
}

// Every byte that crosses counts once, in its direction; with a bridge, as it
// leaves the instrument.
TEST(SimSerialLine, CountsTheBytesThatCrossEachWay) {
    for (const std::optional<Millis> timer : {std::optional<Millis>(), std::optional(16ms)}) {
        LineBench lb(LineSettings{921600, timer});
        lb.to_console();
        const LineCounts before = lb.line.counts();
        lb.send("printenv tavrin_ver\r");
        lb.run_until("=> ");
        const Bytes reply = lb.received();
        EXPECT_EQ(reply, "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
        EXPECT_EQ(lb.line.counts().to_instrument - before.to_instrument, 20u);
        EXPECT_EQ(lb.line.counts().from_instrument - before.from_instrument, reply.size());
    }
}

TEST(SimSerialLine, WithoutAWireRateNothingIsPacedAtAnyRate) {
    LineBench lb;
    lb.to_console();
    EXPECT_EQ(timed_transfer(lb, 3'000'000, 4), Nanos(0));
    EXPECT_EQ(timed_transfer(lb, std::nullopt, 4), Nanos(0));
}

}  // namespace

}  // namespace kelo2sim
