#include "debug.hpp"
#include "serial_port.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kelo2 {

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// A pseudo-terminal: the test plays the instrument on the master side; the
// port under test opens the slave by its name.
class PseudoTerminal {
public:
    PseudoTerminal() {
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        if (_master < 0 || grantpt(_master) != 0 || unlockpt(_master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        _slave_name = ptsname(_master);
        // Hold the slave open in raw mode so that nothing the master writes is
        // echoed or translated before the port opens it.
        _slave = ::open(_slave_name.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        tcgetattr(_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(_slave, TCSANOW, &raw);
    }
    ~PseudoTerminal() {
        close_master();
        ::close(_slave);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slave_name() const { return _slave_name; }
    int slave_fd() const { return _slave; }

    // The instrument sends.
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the instrument received: up to n bytes, waiting at most wait in all.
    std::string receive(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd p{_master, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t got =
                    ::read(_master, buffer, std::min(sizeof buffer, n - out.size()));
                if (got <= 0) {
                    break;
                }
                out.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return out;
    }

    // The instrument goes away, as when it is unplugged.
    void close_master() {
        if (_master >= 0) {
            ::close(_master);
            _master = -1;
        }
    }

private:
    int _master = -1;
    int _slave = -1;
    std::string _slave_name;
};

std::string all_byte_values() {
    std::string bytes;
    for (int c = 0; c < 256; ++c) {
        bytes += static_cast<char>(c);
    }
    return bytes;
}

template <typename F>
double seconds_taken(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

TEST(SerialPortRealTime, OpensAPseudoTerminalWithTheLineSettings) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);

    termios settings{};
    ASSERT_EQ(tcgetattr(pty.slave_fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B921600));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
}

TEST(SerialPortRealTime, ReadReturnsWhatArrivedWhenTheSecondIsOver) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);

    pty.send("OK\r\n=> ");
    Bytes data;
    const double taken = seconds_taken([&] { data = port->read(9999, 1s); });
    EXPECT_EQ(data, "OK\r\n=> ");
    EXPECT_GE(taken, 0.9);
    EXPECT_LT(taken, 5.0);

    const double silent = seconds_taken([&] { data = port->read(9999, 1s); });
    EXPECT_EQ(data, "");
    EXPECT_GE(silent, 0.9);
    EXPECT_LT(silent, 5.0);

    // The time limit is the caller's.
    const double short_limit = seconds_taken([&] { data = port->read(9999, 200ms); });
    EXPECT_EQ(data, "");
    EXPECT_GE(short_limit, 0.15);
    EXPECT_LT(short_limit, 0.9);
}

TEST(SerialPortRealTime, ReadOfNReturnsAsSoonAsNBytesAreThere) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);

    pty.send("CCC");
    Bytes data;
    const double taken = seconds_taken([&] { data = port->read(2, 1s); });
    EXPECT_EQ(data, "CC");
    EXPECT_LT(taken, 0.9);
    // The rest waits for the next read.
    EXPECT_EQ(port->read(1, 1s), "C");
}

// A read cut short by its second leaves the port ready, and a read of n
// gathers bytes that arrive in pieces until it has all n.
TEST(SerialPortRealTime, ReadOfNGathersPiecesAfterAReadThatTimedOut) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    EXPECT_EQ(port->read(1, 1s), "");

    pty.send("C");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pty.send("CC");
    });
    Bytes data;
    const double taken = seconds_taken([&] { data = port->read(3, 1s); });
    later.join();
    EXPECT_EQ(data, "CCC");
    EXPECT_GE(taken, 0.2);
    EXPECT_LT(taken, 0.9);
}

TEST(SerialPortRealTime, BytesPassUnchangedBothWays) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    const std::string bytes = all_byte_values();

    EXPECT_EQ(port->write(bytes), bytes.size());
    EXPECT_EQ(pty.receive(bytes.size()), bytes);
    EXPECT_EQ(pty.receive(1, std::chrono::milliseconds(200)), "");

    pty.send(bytes);
    EXPECT_EQ(port->read(bytes.size(), 1s), bytes);
}

TEST(SerialPortRealTime, ReadAndWriteFailOnceTheOtherEndIsGone) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    pty.close_master();

    try {
        port->read(9999, 1s);
        FAIL() << "read succeeded";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read from serial device " + pty.slave_name() +
                                             ": the device has been disconnected (end of file)");
    }
    try {
        port->write("reset\r\n");
        FAIL() << "write succeeded";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write to serial device " + pty.slave_name() + ": Input/output error");
    }
}

TEST(SerialPortRealTime, ReadFailsWhenTheOtherEndGoesDuringIt) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);

    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.close_master();
    });
    EXPECT_THROW(port->read(9999, 1s), OsError);
    unplug.join();
}

TEST(SerialPort, OpeningAMissingDeviceNamesIt) {
    try {
        open_serial_port("/dev/kelo2-no-such-device", 921600);
        FAIL() << "opened";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open serial device /dev/kelo2-no-such-device: No such file or directory");
    }
}

TEST(SerialPortRealTime, AnUnsupportedBaudRateIsAFailure) {
    PseudoTerminal pty;
    try {
        open_serial_port(pty.slave_name(), 12345);
        FAIL() << "opened";
    } catch (const OsError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot set baud rate 12345 on serial device " +
                                             pty.slave_name() + ": Invalid argument");
    }
}

}  // namespace

#endif

}  // namespace kelo2
