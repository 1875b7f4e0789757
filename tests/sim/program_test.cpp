// The simulator program on its pseudo-terminal, in real time.

#include "sim/sim_bench.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// Reads from fd until the text contains `wanted`, for at most 5 s.
std::string read_until(int fd, std::string_view wanted) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

TEST(SimProgram, RealTimeServesTheConsoleOnItsPtyAndStopsOnSigterm) {
    TempDir dir;
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    kelo2::ChildProcess sim(
        {KELO2_SIM_EXE, "--flash", (dir / "flash.bin").string(), "--env",
         (dir / "env.txt").string(), "--tavrin-ver", "3.1.4", "--exit-with-parent"},
        dir.path(), STDIN_FILENO, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    const std::string first = read_until(out[0], "\n");
    close(out[0]);
    ASSERT_TRUE(first.starts_with("/dev/pts/")) << first;
    const std::string device = first.substr(0, first.find('\n'));

    const int port = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0) << device;
    termios settings{};
    tcgetattr(port, &settings);
    cfmakeraw(&settings);
    tcsetattr(port, TCSANOW, &settings);
    const auto send = [&](std::string_view line) {
        ASSERT_EQ(write(port, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    send("syst:rest\r\n");
    EXPECT_NE(read_until(port, "enter U-Boot\r\n").find("First Stage"), std::string::npos);
    send("stop\r\n");
    EXPECT_NE(read_until(port, "to abort\r\n").find("U-Boot"), std::string::npos);
    send("stop");
    EXPECT_NE(read_until(port, "=> ").find("=> "), std::string::npos);
    send("printenv tavrin_ver\r");
    EXPECT_EQ(read_until(port, "ver=3.1.4\r\n=> "),
              "printenv tavrin_ver\r\ntavrin_ver=3.1.4\r\n=> ");
    close(port);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.wait(10s), 0);
    EXPECT_EQ(read_environment_file(dir / "env.txt").get("tavrin_ver"), "3.1.4");
    // It ends with what crossed the line: the 41 bytes typed, and its answers.
    const std::string said = read_until(err[0], "from it\n");
    close(err[0]);
    EXPECT_TRUE(said.starts_with("kelo2-sim: line: 41 bytes to the instrument, ")) << said;
    EXPECT_TRUE(said.ends_with(" bytes from it\n")) << said;
}

// The simulator program started in a directory of its own with args, its
// standard error on err, its pseudo-terminal opened raw and brought to the
// U-Boot console's prompt. Throws std::runtime_error where it does not get
// there.
class SimAtPrompt {
public:
    explicit SimAtPrompt(const std::vector<std::string>& args, int err = STDERR_FILENO) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        std::vector<std::string> argv{KELO2_SIM_EXE, "--exit-with-parent"};
        argv.insert(argv.end(), args.begin(), args.end());
        _sim.emplace(argv, _dir.path(), STDIN_FILENO, out[1], err);
        close(out[1]);
        const std::string first = kelo2sim::read_until(out[0], "\n");
        close(out[0]);
        _device = first.substr(0, first.find('\n'));
        _port = open(_device.c_str(), O_RDWR | O_NOCTTY);
        if (_port < 0)
            throw std::runtime_error("cannot open " + _device);
        termios settings{};
        tcgetattr(_port, &settings);
        cfmakeraw(&settings);
        tcsetattr(_port, TCSANOW, &settings);
        send("syst:rest\r\n");
        read_until("enter U-Boot\r\n");
        send("stop\r\n");
        read_until("to abort\r\n");
        send("stop");
        if (read_until("=> ").find("=> ") == std::string::npos)
            throw std::runtime_error("no console prompt");
    }
    ~SimAtPrompt() {
        if (_port >= 0)
            close(_port);
    }
    SimAtPrompt(const SimAtPrompt&) = delete;
    SimAtPrompt& operator=(const SimAtPrompt&) = delete;

    void send(std::string_view bytes) const {
        if (write(_port, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("cannot write to " + _device);
    }
    std::string read_until(std::string_view wanted) const {
        return kelo2sim::read_until(_port, wanted);
    }
    void signal(int number) { _sim->signal(number); }
    // Closes the port and ends the simulator; its exit status.
    std::optional<int> stop() {
        close(_port);
        _port = -1;
        _sim->signal(SIGTERM);
        return _sim->wait(10s);
    }

private:
    TempDir _dir;
    std::optional<kelo2::ChildProcess> _sim;
    std::string _device;
    int _port = -1;
};

// Starts the simulator with options, brings it to the console and gives how
// long the echo of one key takes to come back.
std::chrono::steady_clock::duration echo_time(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--wire-baud", "921600"};
    args.insert(args.end(), options.begin(), options.end());
    SimAtPrompt sim(args);
    const auto typed = std::chrono::steady_clock::now();
    sim.send("x");
    const std::string echo = sim.read_until("x");
    const auto elapsed = std::chrono::steady_clock::now() - typed;
    sim.stop();
    if (echo != "x")
        throw std::runtime_error("the echo was \"" + echo + "\"");
    return elapsed;
}

TEST(SimProgram, RealTimeTheLatencyTimerHoldsALoneByteAndIsOffAtZero) {
    EXPECT_GE(echo_time({"--latency-timer", "250"}), 250ms);
    EXPECT_LT(echo_time({}), 250ms);
    EXPECT_LT(echo_time({"--latency-timer", "0"}), 250ms);
}

// The serving loop reads the pseudo-terminal while the console is busy, so
// what the console cannot hold is lost rather than kept in the terminal's
// buffer: of what comes during an erase, only the FIFO's 64 bytes are echoed.
TEST(SimProgram, RealTimeBytesSentDuringAnEraseBeyondTheFifoAreLost) {
    // 65536 bytes at 100000 bytes a second: the erase takes 656 ms.
    SimAtPrompt sim({"--flash-rate", "100000"});
    sim.send("sf probe\r");
    ASSERT_NE(sim.read_until("MiB\r\n=> ").find("MiB\r\n=> "), std::string::npos);

    std::string typed;
    for (int i = 0; i < 200; ++i) typed += static_cast<char>('a' + i % 26);
    // One write reaches the simulator whole: the erase loop takes its first
    // byte after the command, before the erase block, as U-Boot's does.
    sim.send("sf erase 0 +10000\r" + typed);
    const std::string status = "sf erase 0 +10000\r\nSF: 65536 bytes @ 0 Erased: OK\r\n=> ";
    EXPECT_EQ(sim.read_until(status + typed.substr(1, 64)), status + typed.substr(1, 64));
    sim.send("\x03");  // once the echo is in, to see that nothing more of it was kept
    EXPECT_EQ(sim.read_until("<INTERRUPT>\r\n=> "), "<INTERRUPT>\r\n=> ");
    EXPECT_EQ(sim.stop(), 0);
}

// SIGUSR1 cuts the power and SIGUSR2 brings it back: the instrument starts
// again with its first-stage loader and has lost its unsaved variables.
TEST(SimProgram, RealTimeSigusr1SwitchesThePowerOffAndSigusr2OnAgain) {
    SimAtPrompt sim({"--tavrin-ver", "3.1.4"});
    sim.send("setenv lost 1\r");
    ASSERT_NE(sim.read_until("\r\n=> ").find("=> "), std::string::npos);
    sim.signal(SIGUSR1);
    sim.signal(SIGUSR2);
    EXPECT_NE(sim.read_until("enter U-Boot\r\n").find("First Stage"), std::string::npos);
    sim.send("stop");
    EXPECT_NE(sim.read_until("to abort\r\n").find("U-Boot"), std::string::npos);
    sim.send("stop");
    ASSERT_NE(sim.read_until("=> ").find("=> "), std::string::npos);
    sim.send("printenv tavrin_ver lost\r");
    EXPECT_EQ(
        sim.read_until("defined\r\n=> "),
        "printenv tavrin_ver lost\r\ntavrin_ver=3.1.4\r\n## Error: \"lost\" not defined\r\n=> ");
    EXPECT_EQ(sim.stop(), 0);
}

// The board's options reach the model, and even without -v the simulator
// says on standard error where the host had it write into U-Boot's memory.
TEST(SimProgram, RealTimeNamesTheHostsWritesIntoUBootsMemory) {
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    SimAtPrompt sim({"--bdinfo-form", "2023"}, err[1]);
    close(err[1]);
    sim.send("bdinfo\r");
    EXPECT_NE(sim.read_until("devicetree  = board\r\n=> ")
                  .find("\r\n reserved[0]\t[0x3ea0fec0-0x3fffffff], 0x015f0140 bytes flags: 0\r\n"),
              std::string::npos);
    sim.send("sf probe\r");
    sim.read_until("MiB\r\n=> ");
    sim.send("sf read 3FF00000 0 10\r");
    EXPECT_NE(sim.read_until("Read: OK\r\n=> ").find("Read: OK"), std::string::npos);
    EXPECT_EQ(sim.stop(), 0);
    const std::string said = read_until(err[0], "from it\n");
    close(err[0]);
    EXPECT_TRUE(
        said.starts_with("kelo2-sim: RAM misuse: sf read writes 0x3ff00000 + 0x10 into "
                         "U-Boot's own memory (0x3ea0fec0 to 0x3fffffff)\n"
                         "kelo2-sim: line: "))
        << said;
}

}  // namespace

}  // namespace kelo2sim
