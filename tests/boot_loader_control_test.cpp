// Bringing the instrument to the boot-loader console and concluding an update.

#include "base/debug.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;

namespace {

// This is the text expected when the version query's window stays empty. The match is on the whole
// message, so a change in its wording must be made here too.
const std::string no_response =
    "Did not get any response from serial device. As a last resort, you might try to turn off "
    "the instrument, and then turn it on just after starting this update application.";

TEST(PrepareUpload, RestartsIntoTheConsoleReportsTheVersionAndProbesTheFlash) {
    BootLoaderSession session;
    session.conn.prepare_upload();

    // The order is part of the check: the restart has to come before the stops, and the version
    // query gets its answer from the console that the stops hold open.
    EXPECT_THAT(session.loader.lines(),
                ElementsAre("syst:rest", "stop", "stop", "printenv tavrin_ver", "sf probe"));
    // At the default verbosity of 0 the sent commands are not echoed to the output, so just the
    // progress messages appear.
    EXPECT_THAT(output_texts(session.output),
                ElementsAre("Using serial device /dev/ttyKELO", "Rebooting device...",
                            "Uboot version 1.4.2"));
    // Five drains and one window, each at least a second.
    EXPECT_GE(session.time.now, 6.0);
}

TEST(PrepareUpload, EachStopWaitsForASilentSecondAfterTheRestartsOutput) {
    BootLoaderSession session;
    session.loader.starts_in_application = true;
    session.conn.prepare_upload();

    // The times run parallel to lines(): at[i] is the virtual time in seconds at which lines()[i]
    // was read.
    const auto& at = session.loader.line_times();
    // An ASSERT, since the bounds below mean nothing unless index 1 is the first stop.
    ASSERT_EQ(session.loader.lines().at(1), "stop");
    // The restart ends with the first-stage loader's banner.
    const double restart_s = 0.001 * kelo2sim::Instrument::restart_time.count();
    // at[0] is when the restart command was read. Adding the restart time gives the end of its
    // output, and the further 1 is the silent second that must pass before a stop goes out.
    EXPECT_GE(at[1], at[0] + restart_s + 1);
    // The second stop: the first one's answer fills a window, then one silent window.
    EXPECT_GE(at[2], at[1] + 2);
}

// An empty message marks a case that succeeds, and then version is what must be logged. Otherwise
// message is the full text of the expected error and version stays unused.
struct VersionCase {
    const char* name;
    Bytes window;         // the whole answer to "printenv tavrin_ver"
    std::string version;  // logged, or empty when the query fails
    std::string message;  // of the failure, or empty
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// VersionCase. Failures then show the case's name.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class VersionReply : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionReply, GivesTheVersionOrFailsBeforeTheProbe) {
    const auto& c = GetParam();
    BootLoaderSession session;
    // The key is the command without its carriage return. The scripted bytes stand in for the
    // loader's own answer, so echo and prompt appear just where a case spells them out.
    session.loader.faults.boot_loader.replies["printenv tavrin_ver"] = c.window;

    if (c.message.empty()) {
        session.conn.prepare_upload();
        EXPECT_EQ(output_texts(session.output).back(), "Uboot version " + c.version);
        EXPECT_EQ(session.loader.lines().back(), "sf probe");
    } else {
        EXPECT_THROW_MSG(session.conn.prepare_upload(), RuntimeError, c.message);
        EXPECT_EQ(session.loader.lines().back(), "printenv tavrin_ver");
        // The raw writes are checked as well as the lines: a probe that was sent but not yet read
        // as a line would show up here.
        EXPECT_EQ(session.loader.wire().writes.back(), "printenv tavrin_ver\r");
    }
}

// The version is the last match, compared without regard to case, and ends at the first character
// other than a digit, dot, hyphen or underscore. LastOfTwo therefore gives 2.0-1_3, not 1.0, and
// EmptyValue fails because at least one such character is needed. The doubled backslashes are
// deliberate: the error shows the reply as a byte literal, with its line ends as visible escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionReply,
    ::testing::Values(
        VersionCase{"Echoed", "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ", "1.4.2", ""},
        VersionCase{"LastOfTwo",
                    "printenv tavrin_ver\r\ntavrin_ver=1.0\r\n=> \r\ntavrin_ver=2.0-1_3\r\n=> ",
                    "2.0-1_3", ""},
        VersionCase{"NameInCapitals", "TAVRIN_VER=3.1\r\n", "3.1", ""},
        VersionCase{"ValueEndsAtABlank", "tavrin_ver=1.4.2 (kelo)\r\n", "1.4.2", ""},
        VersionCase{"Empty", "", "", no_response},
        VersionCase{"EchoOnly", "printenv tavrin_ver\r\n", "",
                    "Did not find version info in response b'printenv tavrin_ver\\r\\n'"},
        VersionCase{"LineEndOnly", "\r\n", "", "Did not find version info in response b'\\r\\n'"},
        VersionCase{"EmptyValue", "printenv tavrin_ver\r\ntavrin_ver=\r\n=> ", "",
                    "Did not find version info in response b'printenv "
                    "tavrin_ver\\r\\ntavrin_ver=\\r\\n=> '"},
        VersionCase{"NotDefined",
                    "printenv tavrin_ver\r\n## Error: \"tavrin_ver\" not defined\r\n=> ", "",
                    "Did not find version info in response "
                    "b'printenv tavrin_ver\\r\\n## Error: \"tavrin_ver\" not defined\\r\\n=> '"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FinishUpload, SetsTheBootCommandCountsTheUpdateSavesAndResets) {
    BootLoaderSession session;
    session.conn.finish_upload();

    // saveenv has to follow both setenv commands, or the reset would drop the new values. The 8 is
    // one more than the 7 the fake loader holds at the start.
    EXPECT_THAT(session.loader.lines(),
                ElementsAre("setenv bootcmd run boot_full", "printenv firmware_updates",
                            "setenv firmware_updates 8", "saveenv", "reset"));
    EXPECT_THAT(output_texts(session.output),
                ElementsAre("Using serial device /dev/ttyKELO", "Number of updates: 8",
                            "Rebooting device"));
    // The words after the variable's name are joined into one value, so no quotes are needed in
    // the command.
    EXPECT_EQ(session.loader.saved_env()["bootcmd"], "run boot_full");
    EXPECT_EQ(session.loader.saved_env()["firmware_updates"], "8");
    EXPECT_EQ(session.loader.resets(), 1);
    // Two drains and two windows.
    EXPECT_GE(session.time.now, 4.0);
}

TEST(FinishUpload, LogsTheCountAfterSendingItAndRebootsLast) {
    // Verbosity 2 adds a "Sending:" line for each command, which makes the order of messages and
    // commands visible in one list.
    BootLoaderSession session(2);
    session.conn.finish_upload();

    EXPECT_THAT(
        output_texts(session.output),
        ElementsAre("Using serial device /dev/ttyKELO", "Sending: setenv bootcmd run boot_full",
                    "Sending: printenv firmware_updates", "Sending: setenv firmware_updates 8",
                    "Number of updates: 8", "Sending: saveenv", "Rebooting device",
                    "Sending: reset"));
}

// The counter is unbounded decimal text. Leading zeros go, so 007 gives 8, and a carry may add a
// digit. 18446744073709551615 is the largest 64-bit unsigned value, so a count held in such an
// integer would wrap to 0 instead of going on.
TEST(FinishUpload, CountsOnFromAnyStoredCounter) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"7", "8"},
        {"007", "8"},
        {"0", "1"},
        {"000", "1"},
        {"9", "10"},
        {"1099", "1100"},
        {"18446744073709551615", "18446744073709551616"},
        {std::string(25, '9'), "1" + std::string(25, '0')},
    };
    for (const auto& [stored, next] : cases) {
        SCOPED_TRACE(stored);
        // A new session for each case, because finish_upload saves the environment and resets the
        // loader, and the indices below count from an empty record.
        BootLoaderSession session;
        session.loader.set_env("firmware_updates", stored);
        session.conn.finish_upload();

        // Index 2 is the third command, after the boot command is set and the counter is read.
        EXPECT_EQ(session.loader.lines().at(2), "setenv firmware_updates " + next);
        EXPECT_EQ(output_texts(session.output).at(1), "Number of updates: " + next);
        EXPECT_EQ(session.loader.saved_env()["firmware_updates"], next);
    }
}

TEST(FinishUpload, TheLastCounterInTheWindowCounts) {
    BootLoaderSession session;
    // Two counters in one reply, the second in capitals and with leading zeros. Taking the first
    // would give 13; the last, 0041, is read as 41 and gives 42.
    session.loader.faults.boot_loader.replies["printenv firmware_updates"] =
        "printenv firmware_updates\r\nfirmware_updates=12\r\n=> \r\nFIRMWARE_UPDATES=0041\r\n=> ";
    session.conn.finish_upload();

    EXPECT_EQ(session.loader.lines().at(2), "setenv firmware_updates 42");
}

}  // namespace

}  // namespace kelo2
