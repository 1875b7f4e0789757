#include "base/debug.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/console_channel.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/fake_instrument.hpp"
#include "support/fake_output.hpp"

#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

namespace {

using namespace std::chrono_literals;

// The channel with the sender's read and write functions and its waits in reach.
struct TestChannel : ConsoleChannel {
    using ConsoleChannel::_delay_s;
    using ConsoleChannel::_getc;
    using ConsoleChannel::_putc;
    using ConsoleChannel::ConsoleChannel;
};

// A console channel to a scripted instrument in virtual time, with its output
// recorded. The constructor's own log line is cleared away.
struct Bench {
    using MakePort = std::function<std::unique_ptr<ScriptedPort>(VirtualTime&)>;

    // Without make_port the channel gets a plain ScriptedPort. The factory receives this bench's
    // own time, so port and clock advance together.
    explicit Bench(unsigned verbosity, const MakePort& make_port = nullptr,
                   Pace pace = Pace::steady) {
        std::unique_ptr<ScriptedPort> scripted =
            make_port ? make_port(time) : std::make_unique<ScriptedPort>(time);
        // The raw pointer has to be taken here, because the opener below moves the port out and
        // leaves scripted null.
        port = scripted.get();
        // The opener holds a reference to the local scripted, so it can only be called while this
        // constructor runs. A second call would return null, as the port can be moved out just
        // once.
        channel = std::make_unique<TestChannel>(
            out, "/dev/ttyUSB0", 921600, verbosity,
            [&scripted](const std::string&, unsigned) { return std::move(scripted); },
            std::make_unique<VirtualClock>(time), pace);
        out.clear();
    }

    // time and out stand before channel because members are destroyed in reverse order: the
    // channel built on them goes first.
    VirtualTime time;
    FakeOutput out;
    // Not owned: the port passes to the channel, and tests use this pointer to script arrivals and
    // read counters while the channel lives.
    ScriptedPort* port = nullptr;
    std::unique_ptr<TestChannel> channel;
};

// A port that writes and reports at most limit bytes of each write.
class ShortWritePort : public ScriptedPort {
public:
    ShortWritePort(VirtualTime& time, std::size_t limit) : ScriptedPort(time), _limit(limit) {}
    std::size_t write(const Bytes& bytes) override {
        // With a limit of 2, "sf probe" reaches the base class as "sf", so both the recorded write
        // and the returned count are the short ones. A limit of 0 passes on an empty write.
        return ScriptedPort::write(bytes.substr(0, _limit));
    }

private:
    std::size_t _limit;
};

// Returns a factory and not a port, because the port needs the VirtualTime that exists only once a
// Bench is being built. The limit is captured by value, so the factory may outlive this call.
Bench::MakePort short_writes(std::size_t limit) {
    return [limit](VirtualTime& time) { return std::make_unique<ShortWritePort>(time, limit); };
}

// --- Construction -----------------------------------------------------------

TEST(ConnectionConstruction, LogsTheDeviceBeforeOpeningIt) {
    // Both verbosities must give the same line: it does not depend on tracing being on.
    for (const unsigned verbosity : {0u, 3u}) {
        VirtualTime time;
        FakeOutput out;
        std::string seen_at_open;
        std::string opened;
        unsigned baud = 0;
        Connection conn(
            out, "/dev/ttyUSB0", 921600, verbosity,
            [&](const std::string& device, unsigned baud_rate) {
                // Taken inside the opener and from the flushed text only, so a line written later,
                // or written but still buffered, would leave this empty.
                seen_at_open = out.flushed();
                opened = device;
                baud = baud_rate;
                return std::make_unique<ScriptedPort>(time);
            },
            std::make_unique<VirtualClock>(time));

        EXPECT_EQ(seen_at_open, "12:00:00: Using serial device /dev/ttyUSB0\n") << verbosity;
        // The whole output equals what was seen at the open, so nothing more is logged once the
        // port is there.
        EXPECT_EQ(out.text(), seen_at_open) << verbosity;
        EXPECT_EQ(opened, "/dev/ttyUSB0");
        EXPECT_EQ(baud, 921600u);
    }
}

TEST(ConnectionConstruction, AFailureToOpenPassesUpAfterTheLogLine) {
    // A device that no machine has, and the system's own words for that.
#ifdef _WIN32
    const std::string device = "COM250";
    // Asked of the system because Windows gives its messages in the system's language.
    const std::string reason = boost::system::system_category().message(2);  // file not found
#else
    const std::string device = "/dev/kelo2-no-such-device";
    const std::string reason = "No such file or directory";
#endif
    FakeOutput out;
    // No opener and no clock are passed, so the connection uses its defaults and really tries to
    // open the device.
    EXPECT_THROW_MSG(Connection conn(out, device), OsError,
                     "Cannot open serial device " + device + ": " + reason);
    const std::string line = ": Using serial device " + device + "\n";
    // The real clock stamps this line, so its first 8 characters (HH:MM:SS) cannot be foretold.
    // Only their number is checked, and the size must be asserted before substr(8), which throws
    // on a text shorter than that.
    ASSERT_EQ(out.text().size(), 8 + line.size()) << out.text();
    EXPECT_EQ(out.text().substr(8), line);
    EXPECT_EQ(out.flushed(), out.text());
}

// --- Log lines and traces ---------------------------------------------------

TEST(ConsoleLogLine, StartsWithTheTimeOfDayAndIsFlushed) {
    struct Case {
        std::chrono::seconds start;
        double elapsed;
        std::string expected;
    };
    // Fractions of a second are cut off, not rounded: 09:05:07 plus 61.5 s is 09:06:08.5 and shows
    // as 09:06:08. One second after 23:59:59 the time wraps to 00:00:00.
    const std::vector<Case> cases = {
        {0s, 0, "00:00:00: Checking\n"},
        {9h + 5min + 7s, 0, "09:05:07: Checking\n"},
        {9h + 5min + 7s, 61.5, "09:06:08: Checking\n"},
        {23h + 59min + 59s, 1, "00:00:00: Checking\n"},
    };
    for (const auto& c : cases) {
        Bench b(0);
        b.time.start_of_day = c.start;
        // now counts seconds since start_of_day, so adding to it moves the time of day that the
        // line shows.
        b.time.now += c.elapsed;
        b.channel->log_line("Checking");
        EXPECT_EQ(b.out.text(), c.expected);
        EXPECT_EQ(b.out.flushed(), c.expected);
    }
}

// One command, its window and a wait, as each verbosity shows them.
TEST(ConsoleTrace, ShowsWhatEachVerbosityAsksFor) {
    const std::string sending = "12:00:00: Sending: sf probe\n";
    // The window opens at 12:00:00 and takes a full second, which is why the wait after it is
    // stamped 12:00:01. The Receiving line carries no time.
    const std::string full = sending +
                             "12:00:00: Raw: b'sf probe\\r\\n'\n"
                             "Receiving: b'sf probe\\r\\nSF: Detected n25q128a\\r\\n=> '\n"
                             "12:00:01: Sleeping 1.081416 s\n";
    // Level 1 shows no more than 0, level 2 adds the command, level 3 adds raw bytes, windows and
    // waits, and 4 adds nothing to 3.
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {0, ""}, {1, ""}, {2, sending}, {3, full}, {4, full},
    };
    for (const auto& [verbosity, expected] : cases) {
        Bench b(verbosity);
        // The reply is scheduled by the write itself and comes 0.1 s later, well inside the
        // one-second window that receive opens.
        b.port->on_write = [&](const Bytes&) {
            b.port->send_later(0.1, "sf probe\r\nSF: Detected n25q128a\r\n=> ");
        };
        b.channel->send("sf probe");
        EXPECT_EQ(b.channel->receive(), "sf probe\r\nSF: Detected n25q128a\r\n=> ");
        b.channel->_delay_s(1.081416);
        EXPECT_EQ(b.out.text(), expected) << "verbosity " << verbosity;
    }
}

TEST(ConsoleTrace, ReceivingStandsOnTheScreenWhileTheWindowRuns) {
    Bench b(3);
    std::string shown_during_window;
    // The hook runs during the port's read, before the received bytes can be traced. It looks at
    // flushed text, since an unflushed label would not be on the screen yet.
    b.port->on_read = [&] { shown_during_window = b.out.flushed(); };
    b.port->send_now("it's");

    b.channel->receive();

    EXPECT_EQ(shown_during_window, "Receiving: ");
    // Bytes that hold an apostrophe are shown in double quotes, as Python does; the other traces
    // here use single quotes.
    EXPECT_EQ(b.out.flushed(), "Receiving: b\"it's\"\n");
}

// --- Sending ----------------------------------------------------------------

TEST(ConsoleSend, WritesTheCommandFramedByCrLfInOneWrite) {
    // The first row spells out each byte in hex, so the CR LF ending is checked by value. An empty
    // command still sends CR LF, and the UTF-8 bytes of an accented letter pass through unchanged.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"sf probe", "\x73\x66\x20\x70\x72\x6F\x62\x65\x0D\x0A"},
        {"", "\r\n"},
        {"setenv bootcmd run boot_full", "setenv bootcmd run boot_full\r\n"},
        {"echo \xC3\xA9t\xC3\xA9", "echo \xC3\xA9t\xC3\xA9\r\n"},
    };
    for (const auto& [command, framed] : cases) {
        Bench b(3);
        b.channel->send(command);
        EXPECT_EQ(b.port->writes, std::vector<Bytes>{framed});
        // Neither a drain before nor a read after.
        EXPECT_EQ(b.port->reads, 0);
        // Sending takes no virtual time, so it contains no wait of its own.
        EXPECT_EQ(b.time.now, 0);
    }
}

// The port takes only "sf" of the framed command. The single recorded write shows that the rest is
// not sent again, and no exception reports the loss.
TEST(ConsoleSend, IgnoresAShortWrite) {
    Bench b(0, short_writes(2));
    EXPECT_NO_THROW(b.channel->send("sf probe"));
    EXPECT_EQ(b.port->writes, std::vector<Bytes>{"sf"});
}

// --- Receive windows ----------------------------------------------------------

TEST(ConsoleReceive, AnEmptyWindowLastsASecondAndIsTracedEmpty) {
    Bench b(3);
    EXPECT_EQ(b.channel->receive(), "");
    // Exact equality is right here: the clock is virtual and moves by the window's length alone.
    EXPECT_EQ(b.time.now, 1.0);
    EXPECT_EQ(b.out.text(), "Receiving: b''\n");
}

// The first window runs from 0 to 1.0 s and takes the waiting prompt and the bytes of 0.5 s. What
// comes at 1.5 s is not lost: the second window, from 1.0 s on, returns it.
TEST(ConsoleReceive, AWindowTakesWhatWaitedAndWhatCameWithinTheSecond) {
    Bench b(0);
    b.port->send_now("=> ");
    b.port->send_later(0.5, "help\r\n");
    b.port->send_later(1.5, "late");

    EXPECT_EQ(b.channel->receive(), "=> help\r\n");
    EXPECT_EQ(b.time.now, 1.0);
    EXPECT_EQ(b.channel->receive(), "late");
}

// Of 12,000 waiting bytes the first window takes 9,999 at once, at time 0. The other 2,001 stay
// below the limit, so the second window lasts its full second.
TEST(ConsoleReceive, AWindowEndsEarlyAt9999Bytes) {
    Bench b(0);
    const Bytes first(9999, 'a');
    const Bytes rest(2001, 'b');
    b.port->send_now(first + rest);

    EXPECT_EQ(b.channel->receive(), first);
    EXPECT_EQ(b.time.now, 0.0);
    EXPECT_EQ(b.channel->receive(), rest);
    EXPECT_EQ(b.time.now, 1.0);
}

// At 0.25 s the window holds 5,000 bytes, and at 0.5 s it needs 4,999 more to be full. It ends
// there, and the one byte left over opens the next window's text.
TEST(ConsoleReceive, AWindowEndsWhenThe9999thByteArrives) {
    Bench b(0);
    b.port->send_later(0.25, Bytes(5000, 'a'));
    b.port->send_later(0.5, Bytes(5000, 'b'));

    EXPECT_EQ(b.channel->receive(), Bytes(5000, 'a') + Bytes(4999, 'b'));
    EXPECT_EQ(b.time.now, 0.5);
    EXPECT_EQ(b.channel->receive(), "b");
}

// A reply that came within its window is taken whole even when the program
// was not scheduled until after the window's end (here after the echo's
// second byte): at either pace.
TEST(ConsoleReceive, AProgramStalledPastTheWindowStillTakesTheWholeReply) {
    const Bytes reply = "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ";
    for (const Pace pace : {Pace::steady, Pace::fast}) {
        Bench b(0, nullptr, pace);
        b.channel->send("printenv tavrin_ver");
        b.port->send_later(0.001, reply);
        int reads = 0;
        b.port->on_read = [&] {
            if (++reads == 3) {
                b.time.now += 1.5;
            }
        };
        EXPECT_EQ(b.channel->receive(), reply) << (pace == Pace::fast);
    }
}

// --- Drains -----------------------------------------------------------------

TEST(ConsoleDrain, RunsWindowsUntilOneIsEmpty) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, Bytes>> arrivals;
        int windows;
        double seconds;
        std::size_t left_pending;
    };
    std::vector<std::pair<double, Bytes>> chatty;
    // Bytes come at 0.5, 1.0 and so on up to 60.0 s, two for each window. One that comes just as a
    // window ends still belongs to it, so 60 windows have output and the 61st is empty.
    for (int k = 1; k <= 120; ++k) {
        chatty.push_back({0.5 * k, "."});
    }
    // A drain costs one second per window, the empty one included. With a first byte at 1.5 s, the
    // window from 0 to 1.0 s is already empty, so the drain ends and that byte stays pending.
    const std::vector<Case> cases = {
        {"nothing pending", {}, 1, 1.0, 0},
        {"output waiting", {{0, "=> "}}, 2, 2.0, 0},
        {"output across windows", {{0, "abc"}, {0.5, "def"}, {1.5, "ghi"}}, 3, 3.0, 0},
        {"a byte late in a window", {{0.99, "x"}}, 2, 2.0, 0},
        {"output after the silent second", {{1.5, "x"}}, 1, 1.0, 1},
        {"a byte every half second", chatty, 61, 61.0, 0},
    };
    for (const auto& c : cases) {
        Bench b(0);
        for (const auto& [delay, bytes] : c.arrivals) {
            b.port->send_later(delay, bytes);
        }
        b.channel->clear_output();
        // Each window makes one read of the port, so the count of reads is the count of windows.
        EXPECT_EQ(b.port->reads, c.windows) << c.name;
        EXPECT_DOUBLE_EQ(b.time.now, c.seconds) << c.name;
        EXPECT_EQ(b.port->pending(), c.left_pending) << c.name;
    }
}

// The window from 0 to 1.0 s takes "abc", the next takes "ghi" at 1.5 s, and the third finds
// nothing. It is traced too, so the log shows why the drain ended.
TEST(ConsoleDrain, TracesOneLinePerWindowTheLastOneEmpty) {
    Bench b(3);
    b.port->send_now("abc");
    b.port->send_later(1.5, "ghi");

    b.channel->clear_output();

    EXPECT_EQ(b.out.text(), "Receiving: b'abc'\nReceiving: b'ghi'\nReceiving: b''\n");
}

// A drain ends at a short silence only at the fast pace, and only once the
// console has answered: before that the instrument may still be restarting.
TEST(ConsoleDrain, EndsAtAShortSilenceOnceTheConsoleHasAnsweredAtTheFastPace) {
    struct Case {
        Pace pace;
        bool answered;
        double seconds;
    };
    // A drain by whole windows takes 2.0 s: one for the waiting prompt and one empty. The fast
    // pace with an answered console needs 0.1 s of silence instead; either condition alone changes
    // nothing.
    const std::vector<Case> cases = {
        {Pace::steady, false, 2.0},
        {Pace::steady, true, 2.0},
        {Pace::fast, false, 2.0},
        {Pace::fast, true, 0.1},
    };
    for (const auto& c : cases) {
        Bench b(0, nullptr, c.pace);
        if (c.answered) {
            // This call is what tells the channel that the console has answered; without it the
            // fast pace drains in whole windows.
            b.channel->follow_console();
        }
        b.port->send_now("=> ");
        b.channel->clear_output();
        EXPECT_DOUBLE_EQ(b.time.now, c.seconds) << (c.pace == Pace::fast) << c.answered;
        EXPECT_EQ(b.port->pending(), 0u);
    }
}

// At the fast pace, once the console has answered, a reply that ended at
// the prompt after its line's echo leaves nothing to drain until something
// is typed again; any other reply is drained as usual.
TEST(ConsoleDrain, AReplyThatEndedAtItsPromptLeavesNothingToDrainAtTheFastPace) {
    struct Case {
        const char* name;
        Bytes reply;       // to "printenv x", at once
        bool typed_after;  // another line sent before the drain
        double drain_s;    // how long the drain then takes
    };
    const std::vector<Case> cases = {
        {"AtItsPrompt", "printenv x\r\nx=1\r\n=> ", false, 0},
        {"TypedAtSince", "printenv x\r\nx=1\r\n=> ", true, 0.1},
        {"WithoutItsPrompt", "printenv x\r\nx=1\r\n", false, 0.1},
        {"AtAnEarlierPrompt", "=> ", false, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(0, nullptr, Pace::fast);
        b.channel->follow_console();
        b.channel->send("printenv x");
        b.port->send_now(c.reply);
        b.channel->receive();
        if (c.typed_after) {
            b.channel->send("setenv y 2");
        }
        const double start = b.time.now;
        b.channel->clear_output();
        EXPECT_NEAR(b.time.now - start, c.drain_s, 1e-9);
    }
}

// A burst waits for its first byte, then ends at a gap of silence or at its
// end's mark, and leaves what comes after for the next read.
TEST(ConsoleBurst, WaitsForTheFirstByteThenEndsAtAGapOrAtItsMark) {
    struct Case {
        const char* name;
        double first_at;  // when "ab" comes; "cd" follows 0.05 s later, "ef" 0.3 s later
        bool mark_at_c;   // the window's end holds once it has a "c"
        Bytes taken;
        double ends_at;
    };
    const std::vector<Case> cases = {
        {"silence", 9, false, "", 2.0},
        {"gap", 0.5, false, "abcd", 0.65},
        {"mark", 0.5, true, "abc", 0.55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(0);
        b.port->send_later(c.first_at, "ab");
        b.port->send_later(c.first_at + 0.05, "cd");
        b.port->send_later(c.first_at + 0.35, "ef");
        const auto mark = [&](const Bytes& window) {
            return c.mark_at_c && window.find('c') != Bytes::npos;
        };
        const ConsoleChannel::Window burst = b.channel->receive_burst(2, 0.1, mark);
        EXPECT_EQ(burst.data, c.taken);
        EXPECT_EQ(burst.complete, !c.taken.empty());
        EXPECT_NEAR(b.time.now, c.ends_at, 1e-9);
    }
}

// --- Waits ------------------------------------------------------------------

TEST(ConsoleDelay, WaitsAndLogsTheShortestDecimal) {
    // The text is the shortest that reads back as the same double. Whole numbers keep their ".0",
    // and very small values take an exponent of two digits, as in 1e-05.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.081416, "1.081416"}, {0.25812, "0.25812"}, {7.797692, "7.797692"}, {2.0, "2.0"},
        {0.0, "0.0"},           {1e-05, "1e-05"},     {9.9e-05, "9.9e-05"},
    };
    for (const auto& [seconds, shown] : cases) {
        Bench b(3);
        b.channel->_delay_s(seconds);
        EXPECT_EQ(b.out.text(), "12:00:00: Sleeping " + shown + " s\n");
        EXPECT_EQ(b.time.now, seconds);
    }
}

// --- The sender's read and write functions ------------------------------------

TEST(ConsoleGetc, ReturnsNothingAfterOneSecondOfSilence) {
    // Silence gives nullopt and not an empty string, so the caller can tell it as a timeout. Even
    // at verbosity 3 this read leaves no trace, unlike a receive window.
    Bench b(3);
    EXPECT_EQ(b.channel->_getc(1), std::nullopt);
    EXPECT_EQ(b.time.now, 1.0);
    EXPECT_EQ(b.out.text(), "");
}

// Two bytes wait. The first call takes one and leaves the other, and the second asks for 1,024 but
// returns the single byte that is there.
TEST(ConsoleGetc, ReturnsUpToSizeBytesAsSoonAsTheyAreThere) {
    Bench b(3);
    b.port->send_now("CC");
    EXPECT_EQ(b.channel->_getc(1), Bytes("C"));
    EXPECT_EQ(b.time.now, 0.0);
    EXPECT_EQ(b.channel->_getc(1024), Bytes("C"));
    EXPECT_EQ(b.out.text(), "");
}

TEST(ConsolePutc, ReturnsTheCountThePortReportsOrNothingForNone) {
    struct Case {
        Bytes data;
        std::size_t port_limit;
        std::optional<std::size_t> expected;
    };
    // A count of 0 becomes nullopt, whether the data was empty or the port took none. A partial
    // count is passed on as it is: 1,029 bytes through a port that takes 1,024 give 1,024.
    const std::vector<Case> cases = {
        {"", 1024, std::nullopt},
        {"\x04", 1024, 1},
        {Bytes(1029, '\x1A'), 1024, 1024},
        {"\x04", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Bench b(3, short_writes(c.port_limit));
        EXPECT_EQ(b.channel->_putc(c.data), c.expected) << c.data.size();
        EXPECT_EQ(b.out.text(), "");
    }
}

// The port object must outlive close, since its flag is read through the bench's raw pointer
// afterwards.
TEST(ConsoleClose, ClosesThePort) {
    Bench b(0);
    b.channel->close();
    EXPECT_TRUE(b.port->closed);
}

}  // namespace

}  // namespace kelo2
