// The sender against a real receiver: `rx` from lrzsz on pseudo-terminals.
//
// Two habits of rx shape the set-up. It empties its terminal's input right
// after each ACK, so a block that comes back faster than a serial line could
// carry it is thrown away; a short pause before each write stands in for the
// line. And as it exits, right after its last ACK, it empties its terminal in
// both directions; its replies therefore travel on a terminal of their own,
// which it leaves alone, so that the last ACK reaches the sender.

#include "dialogue/xmodem.hpp"
#include "support/child_process.hpp"
#include "support/fake_output.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelo2 {

namespace {

namespace fs = std::filesystem;

constexpr char nak = 0x15;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RxMode {
    const char* name;
    std::vector<std::string> options;
    char request;  // what rx opens the transfer with
};

void PrintTo(const RxMode& mode, std::ostream* out) { *out << mode.name; }

class XmodemRxRealTime : public testing::TestWithParam<RxMode> {};

TEST_P(XmodemRxRealTime, RxReceivesTheImage) {
    const auto& mode = GetParam();
    const Bytes image = sample_image(1'081'416, 2024);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    dir.write("image.bin", image);

    PseudoTerminal to_rx;
    PseudoTerminal from_rx;
    std::vector<std::string> args{"rx", "-q", "-b"};
    args.insert(args.end(), mode.options.begin(), mode.options.end());
    args.push_back("received.bin");
    const int rx_log =
        open((dir.path() / "rx.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(rx_log, 0);
    ChildProcess rx(args, dir.path(), to_rx.slave_fd(), from_rx.slave_fd(), rx_log);
    ::close(rx_log);
    to_rx.close_slave();
    from_rx.close_slave();

    std::optional<char> first_byte;
    FakeOutput output;
    XmodemSender sender(
        [&](std::size_t size) -> std::optional<Bytes> {
            const Bytes data = from_rx.receive(size, std::chrono::seconds(1));
            if (data.empty()) {
                return std::nullopt;  // nothing for a second, or rx has hung up
            }
            if (!first_byte) {
                first_byte = data.front();
            }
            return data;
        },
        [&](const Bytes& data) -> std::optional<std::size_t> {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the line's delay
            const std::size_t written = to_rx.write(data);
            return written > 0 ? std::optional<std::size_t>(written) : std::nullopt;
        },
        output);
    std::ifstream file(dir.path() / "image.bin", std::ios::binary);
    const bool sent = sender.send(file);
    const std::string& errors = output.err_text();

    const auto status = rx.wait(std::chrono::seconds(10));
    const Bytes log = read_file(dir.path() / "rx.log");
    EXPECT_TRUE(sent) << "standard error: " << errors;
    EXPECT_EQ(first_byte, mode.request);
    EXPECT_EQ(status, 0) << "rx from lrzsz (scripts/setup installs it); its standard error: "
                         << log;

    const Bytes received = read_file(dir.path() / "received.bin");
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(received.compare(0, image.size(), image) == 0)
        << "the received file does not begin with the image";
    EXPECT_EQ(received.substr(image.size()), Bytes(received.size() - image.size(), '\x1a'));
}

INSTANTIATE_TEST_SUITE_P(Xmodem, XmodemRxRealTime,
                         testing::Values(RxMode{"Crc", {"-c"}, 'C'}, RxMode{"Sum", {}, nak}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kelo2
