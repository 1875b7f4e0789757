#include "base/debug.hpp"
#include "serial/serial_port.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include "serial/serial_device.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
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

// A read whose time is already up still takes what waits in the port, as
// when the program was not scheduled for longer than its window.
TEST(SerialPortRealTime, AReadWithNoTimeLeftTakesWhatWaits) {
    PseudoTerminal pty;
    const auto port = open_serial_port(pty.slave_name(), 921600);
    EXPECT_EQ(port->read(9999, 0ms), "");

    send(pty, "printenv tavrin_ver\r\n");
    ASSERT_EQ(port->read(2, 1s), "pr");
    EXPECT_EQ(port->read(9999, 0ms), "intenv tavrin_ver\r\n");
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

// A port open in this program: another of its updates, which reaches it
// under another name (a link), is refused, and the port stays as it was for
// the update that has it.
TEST(SerialPort, ASecondOpenOfAnOpenPortIsRefused) {
    PseudoTerminal pty;
    const TempDir dir;
    const std::string link = (dir / "instrument").string();
    std::filesystem::create_symlink(pty.slave_name(), link);
    const auto port = open_serial_port(pty.slave_name(), 921600);

    for (const std::string& name : {link, pty.slave_name()}) {
        EXPECT_THROW_MSG(
            open_serial_port(name, 921600), OsError,
            "Cannot open serial device " + name + ": in use by another update of this program");
    }
    port->write("printenv\r");
    EXPECT_EQ(pty.receive(9), "printenv\r");
}

// What a plain open(2) of path by a user other than root gives: 0, or its
// errno; none when the test cannot act as another user. Root itself opens a
// terminal in exclusive mode all the same, so a test run as root makes a
// child process that drops to the user nobody (the port made open to all).
std::optional<int> open_as_another_user(const std::string& path) {
    const auto open_error = [&path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        ::close(fd);
        return 0;
    };
    if (::geteuid() != 0) {
        return open_error();
    }
    if (::chmod(path.c_str(), 0666) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(255);
        }
        ::_exit(open_error());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 255) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// Programs that take no lock (a terminal program, another user's) cannot
// open the port while the program has it; once it has let go, closing it or
// failing, they can again: a pseudo-terminal, whose other side stays open,
// would keep the exclusive mode past the close unless it were ended.
TEST(SerialPort, OtherUsersCannotOpenThePortWhileTheProgramHasIt) {
    PseudoTerminal pty;
    if (!open_as_another_user(pty.slave_name())) {
        GTEST_SKIP() << "this test cannot act as another user";
    }
    auto port = open_serial_port(pty.slave_name(), 921600);
    EXPECT_EQ(open_as_another_user(pty.slave_name()), EBUSY);
    port->close();
    EXPECT_EQ(open_as_another_user(pty.slave_name()), 0);

    port = open_serial_port(pty.slave_name(), 921600);
    EXPECT_EQ(open_as_another_user(pty.slave_name()), EBUSY);
    port.reset();  // as after a failure: closed without close()
    EXPECT_EQ(open_as_another_user(pty.slave_name()), 0);
}

// A lock that a program took on the port refuses the open before anything
// on the port changes: its line settings stay, and nothing is written.
TEST(SerialPort, ALockedPortIsRefusedUntouched) {
    PseudoTerminal pty;
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.slave_fd(), &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO;
    cfsetospeed(&cooked, B9600);
    ASSERT_EQ(tcsetattr(pty.slave_fd(), TCSANOW, &cooked), 0);
    ASSERT_EQ(flock(pty.slave_fd(), LOCK_EX | LOCK_NB), 0);

    EXPECT_THROW_MSG(open_serial_port(pty.slave_name(), 921600), OsError,
                     "Cannot open serial device " + pty.slave_name() +
                         ": in use by another update of this program");
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave_fd(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(pty.receive(1, 0ms), "");

    ASSERT_EQ(flock(pty.slave_fd(), LOCK_UN), 0);
    EXPECT_NO_THROW(open_serial_port(pty.slave_name(), 921600));
}

// Two names of one device are one device; a name that resolves to nothing
// stays as given.
TEST(SerialPort, EveryNameOfADeviceHasOneIdentity) {
    PseudoTerminal pty;
    const TempDir dir;
    const std::filesystem::path link = dir / "by-id" / "usb-FTDI_X";
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(pty.slave_name(), link);
    EXPECT_EQ(device_identity(link.string()), device_identity(pty.slave_name()));
    EXPECT_EQ(device_identity(pty.slave_name()), pty.slave_name());
    EXPECT_EQ(device_identity("/dev/kelo2-no-such-device"), "/dev/kelo2-no-such-device");
}

}  // namespace

#endif

}  // namespace kelo2
