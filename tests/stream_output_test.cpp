// The program's output on the console: which stream each kind of line goes
// to, in which form, and what is shown at once.

#include "support/recording_stream.hpp"
#include "stream_output.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

struct Shown {
    std::string out;
    std::string out_flushed;
    std::string err;
    std::string err_flushed;
};

TEST(StreamOutput, WritesEachKindToItsStreamAndFlushesWhatIsShownAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Output&)> report;
        Shown shown;
    };
    const std::vector<Case> cases = {
        {"plain line",
         [](Output& o) { o.line("Update finished"); },
         {"Update finished\n", "", "", ""}},
        {"log line",
         [](Output& o) { o.log_line("12:34:56", "Erasing Flash..."); },
         {"12:34:56: Erasing Flash...\n", "12:34:56: Erasing Flash...\n", "", ""}},
        {"receive begun",
         [](Output& o) { o.receive_begun(); },
         {"Receiving: ", "Receiving: ", "", ""}},
        {"receive trace",
         [](Output& o) {
             o.receive_begun();
             o.receive_ended("b'=> '");
         },
         {"Receiving: b'=> '\n", "Receiving: b'=> '\n", "", ""}},
        {"sender line",
         [](Output& o) { o.sender_line("received CAN"); },
         {"", "", "received CAN\n", "received CAN\n"}},
        {"help",
         [](Output& o) { o.help("usage: x\n\noptions:\n"); },
         {"usage: x\n\noptions:\n", "usage: x\n\noptions:\n", "", ""}},
        {"usage error",
         [](Output& o) { o.usage_error("usage: x\nx: error: bad\n"); },
         {"", "", "usage: x\nx: error: bad\n", "usage: x\nx: error: bad\n"}},
        {"flush after a plain line",
         [](Output& o) {
             o.line("(Press Enter to close)");
             o.flush();
         },
         {"(Press Enter to close)\n", "(Press Enter to close)\n", "", ""}},
    };
    for (const auto& c : cases) {
        RecordingStream out;
        RecordingStream err;
        StreamOutput output(out, err);
        c.report(output);
        EXPECT_EQ(out.text(), c.shown.out) << c.name;
        EXPECT_EQ(out.flushed(), c.shown.out_flushed) << c.name;
        EXPECT_EQ(err.text(), c.shown.err) << c.name;
        EXPECT_EQ(err.flushed(), c.shown.err_flushed) << c.name;
    }
}

}  // namespace

}  // namespace kelo2
