// The fast pace: the same dialogue as the steady one, with waits that end
// when the boot loader is done.

#include "dialogue/reply_end.hpp"
#include "support/boot_loader_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAreArray;

namespace {

// Feeds window to a fresh ReplyEnd byte by byte; the length at which it was
// reached, or 0.
std::size_t end_of_reply(const std::string& command, ReplyEnd::Mark mark, const Bytes& window) {
    ReplyEnd end(command, mark);
    Bytes seen;
    for (const char c : window) {
        seen += c;
        if (end.reached(seen)) {
            return seen.size();
        }
    }
    return 0;
}

TEST(ReplyEnd, IsTheMarkAtTheStartOfALineAfterTheEcho) {
    using Mark = ReplyEnd::Mark;
    struct Row {
        const char* name;
        const char* command;
        Mark mark;
        Bytes reply;      // the window up to where it ends, or all of it when it does not
        bool reached;     // whether it ends with the reply's last byte
        Bytes rest = {};  // what follows the reply
    };
    const std::vector<Row> rows{
        {"prompt after the answer", "printenv tavrin_ver", Mark::prompt,
         "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ", true, "\r\ntavrin_ver=1.4.2\r\n=> "},
        {"a command without an answer", "setenv a 1", Mark::prompt, "setenv a 1\r\n=> ", true},
        {"an earlier prompt before the echo", "saveenv", Mark::prompt,
         "\r\n=> saveenv\r\nOK\r\n=> ", true},
        {"no echo", "saveenv", Mark::prompt, "OK\r\n=> ", false},
        {"==> inside the answer", "crc32 1000 BB8", Mark::prompt,
         "crc32 1000 BB8\r\ncrc32 for 00001000 ... 00001bb7 ==> 0a1b2c3d\r\n=> ", true},
        {"a prompt not at a line start", "saveenv", Mark::prompt, "saveenv\r\nOK => ", false},
        {"echo only", "sf probe", Mark::prompt, "sf probe\r\n", false},
        {"C at a line start", "loadx 1000", Mark::request,
         "loadx 1000\r\n## Ready for binary (xmodem) download to 0x0000C000 at 115200 "
         "bps...\r\nC",
         true, "C"},
        {"NAK at a line start", "loadx 1000", Mark::request, "loadx 1000\r\n## Ready\r\n\x15",
         true},
        {"C inside a line", "loadx 1000", Mark::request, "loadx 1000\r\n## Ready at 0xC", false},
        {"a prompt is no request", "loadx 1000", Mark::request, "loadx 1000\r\n=> ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(end_of_reply(row.command, row.mark, row.reply + row.rest),
                  row.reached ? row.reply.size() : 0u);
    }
}

// Everything but the receive windows' and the sleeps' trace lines.
std::vector<std::string> dialogue_trace(const FakeOutput& output) {
    std::vector<std::string> out;
    for (const auto& line : plain_texts(output)) {
        if (!line.starts_with("Receiving: ") && !line.starts_with("Sleeping ")) {
            out.push_back(line);
        }
    }
    return out;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

struct Release {
    Release() {
        for (std::size_t i = 0; i < 3; ++i) {
            images.push_back(write_image(dir, release_binaries()[i].filename, sizes[i]));
        }
    }
    TempDir dir;
    std::vector<std::size_t> sizes{3000, 2048, 1500};
    std::vector<Bytes> images;
};

TEST(FastPace, SendsTheSameLinesAndLeavesTheSameFlashAndEnvironment) {
    Release release;
    BootLoaderSession steady(3, Pace::steady);
    BootLoaderSession fast(3, Pace::fast);
    steady.run_update(release.dir.path().string());
    fast.run_update(release.dir.path().string());

    EXPECT_THAT(fast.loader.lines(), ElementsAreArray(steady.loader.lines()));
    EXPECT_THAT(fast.loader.wire().writes, ElementsAreArray(steady.loader.wire().writes));
    EXPECT_EQ(fast.loader.flash(), steady.loader.flash());
    EXPECT_EQ(fast.loader.saved_env(), steady.loader.saved_env());
    EXPECT_EQ(fast.loader.resets(), 1);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(fast.loader.flash().at(release_binaries()[i].flash) == release.images[i]);
    }
    // The same log and trace, without sleeps; the sender had nothing to say.
    EXPECT_THAT(dialogue_trace(fast.output), ElementsAreArray(dialogue_trace(steady.output)));
    EXPECT_EQ(count_starting(output_texts(steady.output), "Sleeping "), 6u);
    EXPECT_EQ(count_starting(output_texts(fast.output), "Sleeping "), 0u);
    EXPECT_EQ(fast.output.err_text(), "");
}

// How long the flash (a million bytes a second) works on bytes: whole
// milliseconds, rounded up.
double flash_time_s(std::size_t bytes) { return static_cast<double>((bytes + 999) / 1000) / 1000; }

// Until the console answers, the steady pace waits for silent seconds, the
// fast one for what each stage prints (here the console's answers, which
// come at once; see fast_restart_test.cpp); from then on a drain takes 0.1 s
// where something may still come (before the first loadx, which finds the
// answer to "sf probe"; before the variables, which finds the transfer's
// report; before the erase, which finds the variables' echoes), and nothing
// where the last reply ended at its prompt. Each image costs these drains and
// the flash's own work, while the steady pace spends seconds.
TEST(FastPace, WaitsOnlyForTheBootLoaderOnceItsConsoleAnswers) {
    Release release;
    BootLoaderSession steady(0, Pace::steady);
    BootLoaderSession fast(0, Pace::fast);
    steady.conn.prepare_upload();
    fast.conn.prepare_upload();
    // "printenv tavrin_ver" is the fourth line.
    EXPECT_GE(steady.loader.line_times().at(3), 5.0);
    EXPECT_LT(fast.loader.line_times().at(3), 0.5);
    // Its answer ends at the prompt: "sf probe" follows at once.
    EXPECT_NEAR(fast.time.now - fast.loader.line_times().at(3), 0, 1e-9);

    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(release_binaries()[i].prefix);
        const double start = fast.time.now;
        fast.conn.upload_app(release_binaries()[i], release.dir.path().string());
        const std::size_t erased = (release.sizes[i] + 65535) / 65536 * 65536;
        const double flash_s = flash_time_s(erased) + flash_time_s(release.sizes[i]);
        EXPECT_NEAR(fast.time.now - start, (i == 0 ? 0.3 : 0.2) + flash_s, 1e-9);
        const double steady_start = steady.time.now;
        steady.conn.upload_app(release_binaries()[i], release.dir.path().string());
        EXPECT_GT(steady.time.now - steady_start, 7.0);
    }
    const double start = fast.time.now;
    fast.conn.finish_upload();
    // Two drains, and saveenv erasing and writing its 64 KiB sector.
    EXPECT_NEAR(fast.time.now - start, 0.2 + flash_time_s(2 * 65536), 1e-9);
}

// The window of a flash command lasts the steady pace's wait and window at
// most: a status within that time is read when it comes.
TEST(FastPace, WaitsForASlowFlashAsLongAsTheSteadyPace) {
    TempDir dir;
    const Bytes image = write_image(dir, "cpu0.bin", 1'000'000);
    BootLoaderSession session(0, Pace::fast);
    // The limit is 1.0 s of flash time + 1 s; the write takes 1.0 s and its
    // status comes 0.9 s after that.
    session.loader.faults.boot_loader.flash_delay = std::chrono::milliseconds(900);
    session.conn.prepare_upload();
    session.conn.upload_app(release_binaries()[0], dir.path().string());

    EXPECT_EQ(session.loader.lines().back(), "sf write $apu0_addr $apu0_off $apu0_len");
    EXPECT_TRUE(session.loader.flash().at(0xC00000) == image);
    const auto& times = session.loader.line_times();
    EXPECT_NEAR(session.time.now - times.back(), 1.9, 1e-9);
}

struct RequestCase {
    const char* name;
    bool nak_mode;
    double first_request_s;
};

class FastTransferStart : public ::testing::TestWithParam<RequestCase> {};

// The sender starts on the first request when it comes within the window;
// a later one is waited for as at the steady pace, after a drain.
TEST_P(FastTransferStart, BeginsOnTheReceiversFirstRequest) {
    const RequestCase& c = GetParam();
    TempDir dir;
    const Bytes image = write_image(dir, "kelo2.bit.conv", 5000);
    BootLoaderSession session(0, Pace::fast);
    session.loader.faults.boot_loader.xmodem.nak_mode = c.nak_mode;
    session.loader.faults.boot_loader.xmodem.first_request_delay =
        std::chrono::milliseconds(std::lround(c.first_request_s * 1000));
    session.conn.prepare_upload();
    session.conn.upload_app(release_binaries()[2], dir.path().string());

    EXPECT_TRUE(session.loader.flash().at(0x400000) == image);
    EXPECT_EQ(session.output.err_text(), "");
    // From loadx to the first setenv: the request's delay and the drain
    // before the variables.
    const auto& lines = session.loader.lines();
    const auto loadx = std::find(lines.begin(), lines.end(), "loadx 1000") - lines.begin();
    const auto& times = session.loader.line_times();
    EXPECT_NEAR(times.at(static_cast<std::size_t>(loadx) + 1) - times.at(loadx),
                c.first_request_s + 0.1, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, FastTransferStart,
                         ::testing::Values(RequestCase{"Crc", false, 0},
                                           RequestCase{"Sum", true, 0},
                                           RequestCase{"CrcWithinTheWindow", false, 0.6},
                                           RequestCase{"CrcAfterTheWindow", false, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kelo2
