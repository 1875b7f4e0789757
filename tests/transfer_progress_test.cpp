// The progress of each image's transfer, through the real sender and
// Connection in virtual time: the reports a transfer makes, and a whole run
// of the program with --progress as a terminal would show it.

#include "base/debug.hpp"
#include "cli/main.hpp"
#include "os/image_file.hpp"
#include "output/stream_output.hpp"
#include "support/boot_loader_session.hpp"
#include "support/program_on_fake.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/recording_stream.hpp"
#include "support/release_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAreArray;

namespace {

// The reports of the transfers, and the sender's lines among them, in order.
class ProgressRecord : public FakeOutput {
public:
    void sender_line(const std::string& text) override {
        FakeOutput::sender_line(text);
        events.push_back(text);
    }
    void transfer_begun(const std::string& name, std::uint64_t size) override {
        events.push_back(fmt::format("begun {} {}", name, size));
    }
    void transfer_progress(std::uint64_t done) override { events.push_back(std::to_string(done)); }
    void transfer_ended() override { events.push_back("ended"); }

    std::vector<std::string> events;
};

// A Connection on the fake boot loader that reports to a ProgressRecord.
struct ProgressSession {
    ProgressSession()
        : loader(time),
          conn(
              output, "/dev/ttyKELO", 921600, 0,
              [this](const std::string&, unsigned) { return loader.open(); },
              std::make_unique<VirtualClock>(time)) {}

    VirtualTime time;
    FakeBootLoader loader;
    ProgressRecord output;
    TestConnection conn;
};

// 0 as the first block goes out, then after each block the bytes
// acknowledged, the padded last block counted at the image's size.
TEST(TransferProgress, ReportsTheAcknowledgedBytesInOrderUpToTheImagesSize) {
    struct Case {
        std::size_t image;  // in release_binaries()
        std::uint64_t size;
    };
    for (const Case c : {Case{1, 2500}, Case{1, 258'120}, Case{0, 3072}, Case{2, 0}}) {
        const Binary& app = release_binaries()[c.image];
        SCOPED_TRACE(fmt::format("{} {}", app.prefix, c.size));
        TempDir dir;
        write_image(dir, app.filename, c.size);
        ProgressSession session;
        session.conn.transfer_app(app, dir.path().string());

        std::vector<std::string> expected{fmt::format("begun {} {}", app.prefix, c.size), "0"};
        for (std::uint64_t done = 1024; done < c.size + 1024; done += 1024) {
            expected.push_back(std::to_string(std::min(done, c.size)));
        }
        expected.push_back("ended");
        EXPECT_THAT(session.output.events, ElementsAreArray(expected));
    }
}

// The end is reported when the receiver refuses the transfer, after the
// sender's last line, and when the port fails in the middle of it.
TEST(TransferProgress, ReportsTheEndWhenTheTransferFails) {
    TempDir dir;
    write_image(dir, "cpu1.bin", 2500);
    const std::string path = (dir.path() / "cpu1.bin").string();
    {
        ProgressSession session;
        session.loader.faults.boot_loader.xmodem.damaged_blocks = true;
        EXPECT_THROW_MSG(session.conn.upload_app(release_binaries()[1], dir.path().string()),
                         RuntimeError, "Upload " + path + " failed");
        std::vector<std::string> expected{"begun APU1 2500", "0"};
        expected.insert(expected.end(), 17, "send error: expected ACK; got b'C' for block 1");
        expected.insert(expected.end(), {"send error: NAK received 17 times, aborting.", "ended"});
        EXPECT_THAT(session.output.events, ElementsAreArray(expected));
    }
    {
        // The receiver asks after a silent second and acknowledges the
        // first block; writing the second one fails.
        VirtualTime time;
        ProgressRecord output;
        ScriptedPort* port = nullptr;
        int blocks = 0;
        TestConnection conn(
            output, "/dev/ttyKELO", 921600, 0,
            [&](const std::string&, unsigned) {
                auto opened = std::make_unique<ScriptedPort>(time);
                port = opened.get();
                return opened;
            },
            std::make_unique<VirtualClock>(time));
        port->on_write = [&](const Bytes& bytes) {
            if (bytes.starts_with("loadx")) {
                port->send_later(2, "C");
            } else if (bytes.size() > 1000 && ++blocks == 1) {
                port->send_now("\x06");
            } else if (bytes.size() > 1000) {
                throw OsError("Cannot write to serial device /dev/ttyKELO: Input/output error");
            }
        };
        std::ifstream file = open_image(path);
        EXPECT_THROW_MSG(conn._transfer(file, path, 0x10000000, "APU1", 2500), OsError,
                         "Cannot write to serial device /dev/ttyKELO: Input/output error");
        EXPECT_THAT(output.events, ElementsAreArray({"begun APU1 2500", "0", "1024", "ended"}));
    }
}

// A whole update in virtual time, shown on one console record, with each
// block acknowledged 11 ms after it went out (about its time on the wire).
struct ConsoleRun : VirtualInstrument {
    ConsoleRun(const ReleaseDir& release, bool err_is_terminal)
        : data_dir(release.path()), output(shown, shown, err_is_terminal, [this] {
              return ProgressLine::TimePoint(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::duration<double>(time.now)));
          }) {
        loader.faults.boot_loader.xmodem.ack_delay = std::chrono::milliseconds(11);
    }

    int main(std::vector<std::string> args) { return run(output, std::move(args), data_dir); }

    std::filesystem::path data_dir;
    RecordingStream shown;
    StreamOutput output;
};

// On a terminal, each transfer's line follows its "Transfering" log line:
// drawn at the start, then with its last state (the blocks come faster than
// the redraws), ended before the next log line. Everything else is as without
// the option; where standard error is no terminal, the option changes nothing.
TEST(TransferProgress, AWholeUpdateShowsALineForEachTransferOnlyOnATerminal) {
    const ReleaseDir release;
    ConsoleRun plain(release, true);
    ASSERT_EQ(plain.main({}), 0);

    std::string expected = plain.shown.text();
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"APU0      0 / 3,000 bytes    0 %     -- kB/s  --:-- left",
         "APU0  3,000 / 3,000 bytes  100 %   90.9 kB/s  0:00 left "},
        {"APU1      0 / 2,048 bytes    0 %     -- kB/s  --:-- left",
         "APU1  2,048 / 2,048 bytes  100 %   93.1 kB/s  0:00 left "},
        {"PL      0 / 1,500 bytes    0 %     -- kB/s  --:-- left",
         "PL  1,500 / 1,500 bytes  100 %   68.2 kB/s  0:00 left "},
    };
    std::size_t at = 0;
    for (const auto& [start, end] : lines) {
        const std::string prefix = start.substr(0, start.find(' '));
        at = expected.find("Transfering " + prefix + "...", at);
        ASSERT_NE(at, std::string::npos) << prefix;
        at = expected.find('\n', at) + 1;
        const std::string drawn = "\r" + start + "\r" + end + "\n";
        expected.insert(at, drawn);
        at += drawn.size();
    }
    ConsoleRun shown(release, true);
    ASSERT_EQ(shown.main({"--progress"}), 0);
    EXPECT_EQ(shown.shown.text(), expected);

    ConsoleRun not_terminal(release, false);
    ASSERT_EQ(not_terminal.main({"--progress"}), 0);
    EXPECT_EQ(not_terminal.shown.text(), plain.shown.text());
}

}  // namespace

}  // namespace kelo2
