// What the entry point shows when the option parser ends the run at once.

#include "cli/main.hpp"
#include "cli/options.hpp"
#include "support/recording_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2 {

namespace {

TEST(ExitRequest, ShowsHelpOnTheOutputStreamAndAUsageErrorOnTheErrorStreamAtOnce) {
    struct Case {
        const char* name;
        ExitRequest request;
        std::string out;  // shown and flushed
        std::string err;  // shown and flushed
    };
    const std::vector<Case> cases = {
        {"help", ExitRequest(0, "usage: x\n\noptions:\n"), "usage: x\n\noptions:\n", ""},
        {"usage error", ExitRequest(2, "usage: x\nx: error: bad\n"), "",
         "usage: x\nx: error: bad\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStream out;
        RecordingStream err;
        EXPECT_EQ(show_exit_request(c.request, out, err), c.request.status());
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(out.flushed(), c.out);
        EXPECT_EQ(err.text(), c.err);
        EXPECT_EQ(err.flushed(), c.err);
    }
}

}  // namespace

}  // namespace kelo2
