/*
 * Checks an opened serial port against a pseudo-terminal: the test plays the instrument on the
 * master end, while the port opens the slave end by name. Line settings are read back from the
 * terminal itself, not asked from the port. Read limits are timed on a steady clock between loose
 * bounds, so that a busy machine doesn't fail them. Bytes sent before a read wait in the terminal,
 * so a second thread appears just where something must happen during a read.
 */
#include "base/debug.hpp"
#include "serial/serial_port.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include "support/pseudo_terminal.hpp"

#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

namespace kelo2 {

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// The instrument sends, all of bytes at once.
void send(PseudoTerminal& pty, const std::string& bytes) {
    // ASSERT_EQ returns from this function alone, so after a short write the test is marked failed
    // but its body runs on.
    ASSERT_EQ(pty.write(bytes), bytes.size());
}

// The 256 values include CR, LF, Ctrl-C, Ctrl-D, XON and XOFF, which a terminal left in its usual
// mode would translate or act on.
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
    // The settings belong to the terminal, not to a descriptor, so this one shows what the port
    // set through its own.
    ASSERT_EQ(tcgetattr(pty.slave_fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B921600));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
}

// Any rate, standard or not, and the rate reported is the terminal's: a
// standard rate keeps its standard code, which other programs read.
TEST(SerialPort, SetsAnyRateAndReportsTheOneItRunsAt) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    // 921600 comes last so that the check below sees a standard code restored after a rate that
    // has none.
    for (const unsigned rate : {3000000u, 1234567u, 12000000u, 921600u}) {
        EXPECT_EQ(port->set_baud_rate(rate), rate);
    }
    termios settings{};
    ASSERT_EQ(tcgetattr(pty.slave_fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B921600));
    EXPECT_EQ(port->set_baud_rate(3000000), 3000000u);
    ASSERT_EQ(tcgetattr(pty.slave_fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B3000000));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST(SerialPortRealTime, ReadReturnsWhatArrivedWhenTheSecondIsOver) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);

    send(pty, "OK\r\n=> ");
    Bytes data;
    // Seven bytes come and 9999 are wanted, so the read can end by its limit alone.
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

    send(pty, "CCC");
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

    send(pty, "C");
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(pty, "CC");
    });
    Bytes data;
    // Two bytes come about 300 ms in: over 0.2 s shows that the read waited for them, under 0.9 s
    // that it didn't run to its limit.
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
    // A surplus byte, such as the 257th that an LF sent as CR LF would make, would turn up here.
    EXPECT_EQ(pty.receive(1, std::chrono::milliseconds(200)), "");

    send(pty, bytes);
    EXPECT_EQ(port->read(bytes.size(), 1s), bytes);
}

TEST(SerialPortRealTime, ReadAndWriteFailOnceTheOtherEndIsGone) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    pty.close_master();

    // A read from a hung-up terminal gives end of file with no errno, so the message carries words
    // of its own; the write fails with EIO, whose system text ends the second message.
    EXPECT_THROW_MSG(port->read(9999, 1s), OsError,
                     "Cannot read from serial device " + pty.slave_name() +
                         ": the device has been disconnected (end of file)");
    EXPECT_THROW_MSG(port->write("reset\r\n"), OsError,
                     "Cannot write to serial device " + pty.slave_name() + ": Input/output error");
}

TEST(SerialPortRealTime, ReadFailsWhenTheOtherEndGoesDuringIt) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);

    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pty.close_master();
    });
    // The exception is caught here, so the join below is reached; destroying a thread not yet
    // joined would end the program.
    EXPECT_THROW(port->read(9999, 1s), OsError);
    unplug.join();
}

TEST(SerialPort, OpeningAMissingDeviceNamesIt) {
    EXPECT_THROW_MSG(
        open_serial_port("/dev/kelo2-no-such-device", 921600), OsError,
        "Cannot open serial device /dev/kelo2-no-such-device: No such file or directory");
}

TEST(SerialPortRealTime, AnUnsupportedBaudRateIsAFailure) {
    PseudoTerminal pty;
    // Opening is stricter than set_baud_rate, which takes 1234567 on an open port: 12345 has no
    // standard code and is refused with EINVAL's text.
    EXPECT_THROW_MSG(
        open_serial_port(pty.slave_name(), 12345), OsError,
        "Cannot set baud rate 12345 on serial device " + pty.slave_name() + ": Invalid argument");
}

}  // namespace

#endif

}  // namespace kelo2
