// The sender against a real receiver: `rx` from lrzsz on pseudo-terminals.
//
// Two habits of rx shape the set-up. It empties its terminal's input right
// after each ACK, so a block that comes back faster than a serial line could
// carry it is thrown away; a short pause before each write stands in for the
// line. And as it exits, right after its last ACK, it empties its terminal in
// both directions; its replies therefore travel on a terminal of their own,
// which it leaves alone, so that the last ACK reaches the sender.

#include "fake_output.hpp"
#include "child_process.hpp"
#include "xmodem.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

namespace kelo2 {

namespace {

namespace fs = std::filesystem;

constexpr char nak = 0x15;

// A deterministic image of the given size.
Bytes make_image(std::size_t size) {
    Bytes image(size, '\0');
    std::uint32_t x = 2024;
    for (auto& c : image) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return image;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// No echo, no line editing, no translation of any byte.
bool make_raw(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfmakeraw(&settings);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// A scratch directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "xmodem-rx-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            _path = pattern;
        }
    }
    ~TempDir() {
        if (!_path.empty()) {
            std::error_code ignored;
            fs::remove_all(_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return _path; }

private:
    fs::path _path;
};

// A pseudo-terminal pair in raw mode. The test keeps the master side; a child
// gets the slave side.
class Pty {
public:
    Pty() {
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
            return;
        }
        fcntl(_master, F_SETFD, FD_CLOEXEC);
        const char* name = ptsname(_master);
        if (name == nullptr) {
            return;
        }
        _slave = open(name, O_RDWR | O_NOCTTY);
        _ok = _slave >= 0 && make_raw(_master) && make_raw(_slave);
    }
    ~Pty() {
        close_slave();
        if (_master >= 0) {
            close(_master);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return _ok; }
    int master() const { return _master; }
    int slave() const { return _slave; }
    void close_slave() {
        if (_slave >= 0) {
            close(_slave);
            _slave = -1;
        }
    }

    // Up to size bytes, waiting at most one second for the first of them.
    std::optional<Bytes> read(std::size_t size) {
        pollfd ready{_master, POLLIN, 0};
        if (poll(&ready, 1, 1000) <= 0) {
            return std::nullopt;
        }
        Bytes data(size, '\0');
        const ssize_t count = ::read(_master, data.data(), size);
        if (count <= 0) {
            return std::nullopt;  // the child has hung up
        }
        data.resize(static_cast<std::size_t>(count));
        return data;
    }

    // Writes every byte after the line's delay; gives the count written, or
    // nothing when none was.
    std::optional<std::size_t> write(const Bytes& data) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::size_t written = 0;
        while (written < data.size()) {
            pollfd ready{_master, POLLOUT, 0};
            if (poll(&ready, 1, 1000) <= 0) {
                break;  // the child has stopped reading
            }
            const ssize_t count = ::write(_master, data.data() + written, data.size() - written);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            written += static_cast<std::size_t>(count);
        }
        return written > 0 ? std::optional<std::size_t>(written) : std::nullopt;
    }

private:
    int _master = -1;
    int _slave = -1;
    bool _ok = false;
};

struct RxMode {
    const char* name;
    std::vector<std::string> options;
    char request;  // what rx opens the transfer with
};

void PrintTo(const RxMode& mode, std::ostream* out) { *out << mode.name; }

class XmodemRxRealTime : public testing::TestWithParam<RxMode> {};

TEST_P(XmodemRxRealTime, RxReceivesTheImage) {
    const auto& mode = GetParam();
    const Bytes image = make_image(1'081'416);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
        std::ofstream out(dir.path() / "image.bin", std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }

    Pty to_rx;
    Pty from_rx;
    ASSERT_TRUE(to_rx.ok() && from_rx.ok()) << "cannot open a pseudo-terminal";
    std::vector<std::string> args{"rx", "-q", "-b"};
    args.insert(args.end(), mode.options.begin(), mode.options.end());
    args.push_back("received.bin");
    const int rx_log =
        open((dir.path() / "rx.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(rx_log, 0);
    ChildProcess rx(args, dir.path(), to_rx.slave(), from_rx.slave(), rx_log);
    ::close(rx_log);
    to_rx.close_slave();
    from_rx.close_slave();

    std::optional<char> first_byte;
    FakeOutput output;
    XmodemSender sender(
        [&](std::size_t size) {
            auto data = from_rx.read(size);
            if (data && !data->empty() && !first_byte) {
                first_byte = data->front();
            }
            return data;
        },
        [&](const Bytes& data) { return to_rx.write(data); }, output);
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
