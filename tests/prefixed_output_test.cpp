// One instrument's output among several: the prefix on every line, each
// line whole, and lines of threads that report at once never mixed.

#include "output/prefixed_output.hpp"
#include "support/fake_output.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelo2 {

namespace {

// Each case reports through the Output interface into a PrefixedOutput, and what reaches the
// shared output is compared for both streams, so text on the wrong stream fails as well.
TEST(PrefixedOutput, PrefixesEveryLineOnItsStream) {
    struct Case {
        const char* name;
        std::function<void(Output&)> report;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"plain line", [](Output& o) { o.line("Binary: cpu0.bin"); }, "[COM3] Binary: cpu0.bin\n",
         ""},
        {"log line", [](Output& o) { o.log_line("12:34:56", "Erasing Flash..."); },
         "[COM3] 12:34:56: Erasing Flash...\n", ""},
        {"a block of lines, such as a failure trace",
         [](Output& o) {
             // The empty line inside the block becomes "[COM3]" without the prefix's trailing
             // blank.
             o.line("Traceback (most recent call last):\n  File \"a.cpp\"\n\nError: x");
         },
         "[COM3] Traceback (most recent call last):\n[COM3]   File \"a.cpp\"\n[COM3]\n"
         "[COM3] Error: x\n",
         ""},
        {"a failure, its trace and its message as one block",
         [](Output& o) {
             // The trace already ends in a newline, yet just one empty line separates it from the
             // message.
             o.failure("Traceback (most recent call last):\nOSError: gone\n", "gone");
         },
         "[COM3] Traceback (most recent call last):\n[COM3] OSError: gone\n[COM3]\n"
         "[COM3] Error: gone\n",
         ""},
        {"a receive window, as one line when it ends",
         [](Output& o) {
             // Nothing is written when the window opens; the label and the received text come out
             // together when it ends, so no other thread's line can fall between them.
             o.receive_begun();
             o.receive_ended("b'=> '");
         },
         "[COM3] Receiving: b'=> '\n", ""},
        {"a line of the sender", [](Output& o) { o.sender_line("received CAN"); }, "",
         "[COM3] received CAN\n"},
        {"no progress line",
         [](Output& o) {
             // Progress is switched on first, so the empty result shows that the prefixed output
             // drops it even when asked for.
             o.show_progress();
             o.transfer_begun("APU0", 1000);
             o.transfer_progress(500);
             o.transfer_ended();
         },
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOutput shared;
        std::mutex lock;
        PrefixedOutput output(shared, lock, "[COM3] ");
        c.report(output);
        EXPECT_EQ(shared.text(), c.out);
        EXPECT_EQ(shared.err_text(), c.err);
    }
}

// Four threads report a thousand lines each, in pieces of every kind: every
// line that arrives is one thread's, whole.
TEST(PrefixedOutput, LinesOfThreadsReportingAtOnceStayWhole) {
    FakeOutput shared;
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it; the output and the mutex
        // are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&shared, &lock, t] {
            const std::string name = "[dev" + std::to_string(t) + "] ";
            // Each thread has its own PrefixedOutput, but all of them are given the same mutex,
            // which is what keeps their lines apart.
            PrefixedOutput output(shared, lock, name);
            for (int i = 0; i < 250; ++i) {
                output.log_line("12:00:00", name + "log");
                output.line(name + "line");
                output.receive_begun();
                output.receive_ended(name + "window");
                output.line(name + "block\n" + name + "block");
            }
        });
    }
    for (std::thread& thread : threads) {
        // The text may be read only after every thread has ended.
        thread.join();
    }
    std::istringstream in(shared.text());
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        // "[dev0] " has 7 characters, which holds while the thread number has one digit.
        const std::string name = line.substr(0, 7);
        // The next bracket after the prefix must open the same name again. In "[dev0] 12:00:00:
        // [dev0] log" both searches give 17; a piece of another thread in between would make them
        // differ.
        ASSERT_EQ(line.find('[', 1), line.find(name, 1)) << line;
        ASSERT_TRUE(line.ends_with(name + "log") || line.ends_with(name + "line") ||
                    line.ends_with(name + "window") || line.ends_with(name + "block"))
            << line;
    }
    // Each round gives five lines, as the block counts twice: 4 threads * 250 rounds * 5 = 5000. A
    // lost or merged line shows up here.
    EXPECT_EQ(lines, 4 * 250 * 5);
}

}  // namespace

}  // namespace kelo2
