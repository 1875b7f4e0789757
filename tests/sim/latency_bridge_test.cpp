// The USB-serial bridge's latency timer, on a virtual clock.

#include "latency_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

// Distinct bytes, so that a reordering shows.
std::string numbered(std::size_t n, std::size_t first = 0) {
    std::string bytes;
    for (std::size_t i = first; i < first + n; ++i) bytes += static_cast<char>(i % 251);
    return bytes;
}

TEST(SimLatencyBridge, HoldsALoneByteUntilTheTimerRunsOut) {
    LatencyBridge bridge(16ms);
    bridge.put("x", Nanos(5ms));
    EXPECT_EQ(bridge.take(Nanos(5ms)), "");
    EXPECT_EQ(bridge.deadline(), Nanos(21ms));
    EXPECT_EQ(bridge.take(Nanos(21ms) - 1ns), "");
    EXPECT_EQ(bridge.take(Nanos(21ms)), "x");
    EXPECT_EQ(bridge.deadline(), std::nullopt);
    EXPECT_EQ(bridge.take(Nanos(1s)), "");
}

TEST(SimLatencyBridge, ReleasesEveryFullPacketAtOnceAndHoldsTheRest) {
    struct Case {
        std::size_t put;
        std::size_t released_at_once;
    };
    for (const Case c :
         {Case{1, 0}, Case{61, 0}, Case{62, 62}, Case{100, 62}, Case{124, 124}, Case{200, 186}}) {
        LatencyBridge bridge(16ms);
        const std::string bytes = numbered(c.put);
        bridge.put(bytes, Nanos(3ms));
        EXPECT_EQ(bridge.take(Nanos(3ms)), bytes.substr(0, c.released_at_once)) << c.put;
        const bool holds = c.put > c.released_at_once;
        EXPECT_EQ(bridge.deadline(), holds ? std::optional(Nanos(19ms)) : std::nullopt) << c.put;
        EXPECT_EQ(bridge.take(Nanos(19ms)), bytes.substr(c.released_at_once)) << c.put;
    }
}

TEST(SimLatencyBridge, TimesFromTheByteThatEnteredTheEmptyBuffer) {
    LatencyBridge bridge(16ms);
    bridge.put("a", Nanos(0ms));
    bridge.put("b", Nanos(10ms));  // joins, the timer runs on
    EXPECT_EQ(bridge.deadline(), Nanos(16ms));
    // Past the deadline, the held bytes leave before new ones join.
    bridge.put(numbered(61), Nanos(20ms));
    EXPECT_EQ(bridge.take(Nanos(20ms)), "ab");
    EXPECT_EQ(bridge.deadline(), Nanos(36ms));
    // A full packet empties the buffer; the next byte starts a new timer.
    bridge.put("c", Nanos(30ms));
    EXPECT_EQ(bridge.take(Nanos(30ms)), numbered(61) + "c");
    bridge.put("d", Nanos(31ms));
    EXPECT_EQ(bridge.deadline(), Nanos(47ms));
}

TEST(SimLatencyBridge, KeepsTheOrderAcrossReleases) {
    LatencyBridge bridge(1ms);
    const std::string sent = numbered(1000);
    std::string received;
    std::size_t at = 0;
    Nanos now{0};
    // Chunks of varying size at varying times: releases by packet and by timer mix.
    for (std::size_t step = 0; at < sent.size(); ++step) {
        const std::size_t n = std::min<std::size_t>(1 + step * 7 % 90, sent.size() - at);
        bridge.put(std::string_view(sent).substr(at, n), now);
        at += n;
        now += Nanos(step % 3 == 0 ? 1500us : 300us);
        received += bridge.take(now);
    }
    received += bridge.take(now + 1ms);
    EXPECT_EQ(received, sent);
}

}  // namespace

}  // namespace kelo2sim
