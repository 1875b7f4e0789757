// The progress line of a transfer: its text as reports come in, on virtual
// time, and how often it is worth drawing.

#include "output/progress_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

using std::chrono::milliseconds;

// Virtual time for a progress line: milliseconds from the start, set by the test.
struct VirtualNow {
    // The test moves this by hand; nothing advances it otherwise.
    milliseconds at{0};
    // The returned clock reads at through this on each call, so later changes are seen. The
    // VirtualNow must therefore outlive the progress line and stay where it is.
    ProgressLine::Now now() {
        return [this] { return ProgressLine::TimePoint(at); };
    }
};

// done is the total acknowledged so far, not the bytes added since the last report.
struct Report {
    int ms;
    std::uint64_t done;
};

TEST(ProgressLine, ShowsBytesPercentRateAndTimeLeft) {
    struct Case {
        const char* name;
        const char* image;
        std::uint64_t size;
        std::vector<Report> reports;
        const char* text;
    };
    // The middle case by numbers: 524,288 bytes in 6 s are 87.4 kB/s, with 1000 bytes to the kB;
    // the 557,128 left take 6.4 s, shown as 0:07, while 48.5 % is cut to 48. The padded case
    // counts 2,500 bytes, not 3,072, in its rate too: 2,500 in 33 ms give 75.8 kB/s. The byte
    // count is padded to the width of the size, so the line keeps its length as it grows.
    const std::vector<Case> cases = {
        {"before the first block",
         "APU0",
         1'081'416,
         {},
         "APU0          0 / 1,081,416 bytes    0 %     -- kB/s  --:-- left"},
        {"first block going out",
         "APU0",
         1'081'416,
         {{0, 0}},
         "APU0          0 / 1,081,416 bytes    0 %     -- kB/s  --:-- left"},
        {"no block acknowledged yet",
         "APU0",
         1'081'416,
         {{0, 0}, {5000, 0}},
         "APU0          0 / 1,081,416 bytes    0 %     -- kB/s  --:-- left"},
        {"middle: time left rounded up",
         "APU0",
         1'081'416,
         {{0, 0}, {6000, 524'288}},
         "APU0    524,288 / 1,081,416 bytes   48 %   87.4 kB/s  0:07 left"},
        {"end",
         "APU0",
         1'081'416,
         {{0, 0}, {6000, 524'288}, {12'400, 1'081'416}},
         "APU0  1,081,416 / 1,081,416 bytes  100 %   87.2 kB/s  0:00 left"},
        {"rate from the first report, not from the start",
         "APU1",
         258'120,
         {{3000, 0}, {4000, 102'400}},
         "APU1  102,400 / 258,120 bytes   39 %  102.4 kB/s  0:02 left"},
        {"padded last block capped at the size",
         "APU1",
         2'500,
         {{0, 0}, {11, 1024}, {22, 2048}, {33, 3072}},
         "APU1  2,500 / 2,500 bytes  100 %   75.8 kB/s  0:00 left"},
        {"size 0", "PL", 0, {{0, 0}}, "PL  0 / 0 bytes  100 %     -- kB/s  0:00 left"},
        {"an hour or more left",
         "PL",
         50'000'000,
         {{0, 0}, {10'000, 100'000}},
         "PL     100,000 / 50,000,000 bytes    0 %   10.0 kB/s  1:23:10 left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNow clock;
        ProgressLine line(c.image, c.size, clock.now());
        for (const Report& report : c.reports) {
            // The clock moves before the report, so that the report falls at its own time.
            clock.at = milliseconds(report.ms);
            line.report(report.done);
        }
        EXPECT_EQ(line.text(), c.text);
    }
}

// The line is drawn at its start, then at most every 200 ms of reports.
TEST(ProgressLine, IsDueAtTheStartThenAtMostEveryRedrawInterval) {
    struct Case {
        const char* name;
        std::vector<int> report_ms;
        // Includes the drawing at 0, before any report.
        std::vector<int> drawn_ms;
    };
    std::vector<int> every_block;  // a block acknowledged every 11 ms
    for (int ms = 11; ms <= 1100; ms += 11) every_block.push_back(ms);
    // The interval runs from the last drawing, not on a fixed grid. With 11 ms steps, 198 is too
    // early and 209 is drawn; the next is due from 409, so 407 is skipped and 418 drawn. Likewise
    // 399 is only 199 ms after 200.
    const std::vector<Case> cases = {
        {"no report", {}, {0}},
        {"a block every 11 ms", every_block, {0, 209, 418, 627, 836, 1045}},
        {"irregular reports", {100, 199, 200, 399, 450, 451, 2000}, {0, 200, 450, 2000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNow clock;
        // Far larger than the 200,000 bytes reported at most, so no case reaches the end of its
        // transfer.
        ProgressLine line("APU0", 100'000'000, clock.now());
        std::vector<int> drawn;
        if (line.due()) {
            line.draw();
            drawn.push_back(0);
        }
        for (const int ms : c.report_ms) {
            clock.at = milliseconds(ms);
            line.report(static_cast<std::uint64_t>(ms) * 100);
            // due() only asks; draw() is what starts the next interval, so each drawing needs
            // both.
            if (line.due()) {
                line.draw();
                drawn.push_back(ms);
            }
        }
        EXPECT_EQ(drawn, c.drawn_ms);
    }
}

}  // namespace

}  // namespace kelo2
