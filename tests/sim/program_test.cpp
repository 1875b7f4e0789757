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
#include <string>
#include <string_view>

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
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    kelo2::ChildProcess sim(
        {KELO2_SIM_EXE, "--flash", (dir / "flash.bin").string(), "--env",
         (dir / "env.txt").string(), "--tavrin-ver", "3.1.4", "--exit-with-parent"},
        dir.path(), STDIN_FILENO, out[1], STDERR_FILENO);
    close(out[1]);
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
}

}  // namespace

}  // namespace kelo2sim
