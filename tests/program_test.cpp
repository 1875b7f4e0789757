// The built update-firmware, run as a subprocess from a temporary working
// directory that holds (or lacks) its data directory.
#include "base/program_version.hpp"
#include "cli/options.hpp"
#include "support/program_run.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Reported as "7-2.1": the PL version, a dash, then the FW version, the reverse of the order in
// the file.
const std::string sample_version_file =
    "/* KELO-II firmware release */\n"
    "#define KELO2_FW_VERSION \"2.1\"\n"
    "#define KELO2_PL_VERSION \"7\"\n";

// Labels an argument list in a failure message: {"-V", "-w"} gives "[-V -w]", and no arguments
// give "[]".
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
    return "[" + text + "]";
}

// -V wins over -w and -v wherever it stands, also inside a cluster, repeated or abbreviated. The
// exact match shows that no banner or log line joins the version.
TEST(Program, ReportsTheFirmwareVersionAlone) {
    const TempDir dir;
    dir.write("prebuilt/version.h", sample_version_file);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-V"},
                                                                  {"-V", "-v", "-w"},
                                                                  {"-vvVw"},
                                                                  {"-V", "-V", "-V"},
                                                                  {"--firm"},
                                                                  {"-p", "/dev/null", "-V"}}) {
        SCOPED_TRACE(joined(args));
        const Finished run = run_program(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "7-2.1\n");
        EXPECT_EQ(run.err, "");
    }
}

// One missing definition is enough for "unknown"; the FW version is not shown by itself. The
// status stays 0, unlike for a version file that is missing or not UTF-8, which ends with 1.
TEST(Program, ReportsUnknownForAVersionFileWithoutTheDefinitions) {
    const TempDir dir;
    for (const std::string& file :
         {std::string(), std::string("#define KELO2_FW_VERSION \"2.1\"\n")}) {
        dir.write("prebuilt/version.h", file);
        const Finished run = run_program(dir.path(), {"-V"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "unknown\n");
        EXPECT_EQ(run.err, "");
    }
}

// The program's own version, not the release's: no release folder, no port
// and no "(Press Enter to close)".
TEST(Program, ReportsItsOwnVersionWithoutTheRelease) {
    const TempDir dir;
    // --versi is still accepted as an abbreviation, and --version wins over both -V and -l.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--versi"}, {"--version", "-V", "-l"}, {"-p", "COM3", "--version"}}) {
        SCOPED_TRACE(joined(args));
        const Finished run = run_program(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        // Taken from the program's own header, so the test follows a change of version.
        EXPECT_EQ(run.out, std::string("update-firmware ") + program_version + "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(Program, HelpGoesToStandardOutputWithStatusZero) {
    const TempDir dir;  // no data directory: help does not read the version file
    // In this empty folder -V alone would fail with status 1, so the second list shows that help
    // is handled before the version file is read.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-V", "-h"}}) {
        SCOPED_TRACE(joined(args));
        const Finished run = run_program(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, make_option_parser().help());
        EXPECT_EQ(run.err, "");
    }
}

// The system's own ports, whatever they are: a table that ends in the
// marker's line, or the line that there are none. No release needed.
TEST(Program, ListsTheSerialPortsWithoutTheReleaseAndEndsWithStatusZero) {
    const TempDir dir;
    for (const auto& args : std::vector<std::vector<std::string>>{{"--list-ports"}, {"-vl"}}) {
        SCOPED_TRACE(joined(args));
        const Finished run = run_program(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_FALSE(lines.empty());
        // A table has at least a header, one port and a closing line, so a single line can only be
        // the message that there are no ports.
        if (lines.size() == 1) {
            EXPECT_EQ(lines[0], "No serial ports found");
            continue;
        }
        // Only the start of the header is fixed: the column widens with the device names, but at
        // least two blanks always follow "Device".
        EXPECT_TRUE(lines.front().starts_with("  Device  ")) << run.out;
        EXPECT_TRUE(lines.back() == "* marks a port with the instrument's signature 0403:6014" ||
                    lines.back() == "No port carries the instrument's signature 0403:6014")
            << run.out;
    }
}

TEST(Program, UsageErrorGoesToStandardErrorWithStatusTwo) {
    const TempDir dir;  // no data directory: no failure trace either
    // The offending argument stands last in each list, because the check below looks for
    // args.back() in quotes. --versions is longer than the option it resembles, so it is no
    // abbreviation of it.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--versions"}, {"-V", "extra"}, {"--verbose=2"}}) {
        SCOPED_TRACE(joined(args));
        const Finished run = run_program(dir.path(), args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        // lines_of drops the newline, so it is put back before comparing with the parser's usage
        // text, which has to be a single line.
        EXPECT_EQ(lines[0] + "\n", make_option_parser().usage());
        EXPECT_TRUE(lines[1].starts_with("update-firmware: error: ")) << lines[1];
        EXPECT_NE(lines[1].find("'" + args.back() + "'"), std::string::npos) << lines[1];
    }
}

// The standard output of a failed run: the trace from main down to the
// raising call, the kind and message, an empty line and the "Error: " line.
void expect_failure_report(const Finished& run, const std::string& kind, const std::string& message,
                           const std::vector<std::string>& calls) {
    // calls holds the expected functions, outermost first. A failed ASSERT in here leaves only
    // this helper; the calling test goes on.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    // Header, message, empty line and error line are the least there can be. The check also keeps
    // the unsigned subtractions below from wrapping round.
    ASSERT_GE(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines.front(), "Traceback (most recent call last):");
    EXPECT_EQ(lines[lines.size() - 3], kind + ": " + message);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Error: " + message);
    // Checked on the raw output, since the split lines no longer show whether the last one was
    // ended.
    EXPECT_TRUE(run.out.ends_with("\n"));

    // Frame entries, outermost first, each followed by its source line.
    std::vector<std::string> entries;
    // Skips the header and the three closing lines. Four calls with their source lines make 12
    // lines, and i runs from 1 to 8. Adding 3 to i instead of subtracting it from the size avoids
    // unsigned wrap-around.
    for (std::size_t i = 1; i + 3 < lines.size(); ++i) {
        if (lines[i].starts_with("  File \"")) {
            entries.push_back(lines[i]);
        } else {
            EXPECT_TRUE(lines[i].starts_with("    ") && lines[i].size() > 4) << lines[i];
        }
    }
    // Has to stop the helper on a mismatch, as the loop below indexes entries by the length of
    // calls.
    ASSERT_EQ(entries.size(), calls.size()) << run.out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Source paths are expected relative to the project, starting at src/, and the line number
        // is left open so that edits to the sources do not break the test.
        EXPECT_TRUE(entries[i].starts_with("  File \"src/")) << entries[i];
        EXPECT_NE(entries[i].find(", line "), std::string::npos) << entries[i];
        EXPECT_TRUE(entries[i].ends_with(", in " + calls[i])) << entries[i];
    }
}

TEST(Program, MissingVersionFileIsAFailureAlsoWithV) {
    const TempDir dir;
    const std::string path = (dir.path() / "prebuilt" / "version.h").string();
    // The second list is empty: a run without options needs the version file just as -V does, and
    // fails through the same calls.
    for (const auto& args : std::vector<std::vector<std::string>>{{"-V"}, {}}) {
        SCOPED_TRACE(joined(args));
        // The call names are full signatures, so renaming or moving one of these functions changes
        // the expected trace. The __cxx11 in the path type is libstdc++'s spelling and ties the
        // test to that library.
        expect_failure_report(run_program(dir.path(), args), "OSError",
                              "[Errno 2] No such file or directory: '" + path + "'",
                              {"main", "kelo2::Main::run()", "kelo2::Main::_extract_version()",
                               "kelo2::read_text_file(std::filesystem::__cxx11::path const&)"});
    }
}

// Users' folders carry names in their languages; a failure names them as they are.
TEST(Program, RunsInFoldersNamedInAnyLanguage) {
    const TempDir dir;
    for (const std::string name : {"Prüfstand", "Прибор", "測試"}) {
        SCOPED_TRACE(name);
        dir.write(name + "/prebuilt/version.h", sample_version_file);
        const Finished run = run_program(dir / name, {"-V"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "7-2.1\n");

        // An empty folder below one that has a release: the run in it must fail, which also shows
        // that the program does not search the parent folders.
        std::filesystem::create_directories(dir / name / "leer");
        const std::string missing = (dir / name / "leer" / "prebuilt" / "version.h").string();
        const Finished failed = run_program(dir / name / "leer", {"-V"});
        EXPECT_EQ(failed.status, 1);
        // The path has to appear byte for byte, with no escapes for the letters outside ASCII. The
        // leading newline makes sure that the message starts its own line.
        EXPECT_TRUE(failed.out.ends_with("\nError: [Errno 2] No such file or directory: '" +
                                         missing + "'\n"))
            << failed.out;
    }
}

TEST(Program, VersionFileThatIsNotUtf8IsAFailureNamingIt) {
    const TempDir dir;
    // 0xA0 is a continuation byte and cannot begin a UTF-8 character. It stands at offset 29: 25
    // characters up to the quote, the quote itself, then the three of "2.1".
    const std::string path =
        dir.write("prebuilt/version.h", "#define KELO2_FW_VERSION \"2.1\xA0\"\n").string();
    expect_failure_report(run_program(dir.path(), {"-V"}), "OSError",
                          "Cannot decode '" + path + "' as UTF-8: invalid byte 0xA0 at offset 29",
                          {"main", "kelo2::Main::run()", "kelo2::Main::_extract_version()",
                           "kelo2::read_text_file(std::filesystem::__cxx11::path const&)"});
}

}  // namespace

namespace {

// A working directory with the sample release: version.h and three images.
void write_release(const TempDir& dir) {
    dir.write("prebuilt/version.h", sample_version_file);
    // The size shows up again as "Size: BB8" in the statistics, 3000 in hexadecimal, so changing
    // it means changing that expectation.
    dir.write("prebuilt/cpu0.bin", std::string(3000, 'a'));
    dir.write("prebuilt/cpu1.bin", std::string(2048, 'b'));
    dir.write("prebuilt/kelo2.bit.conv", std::string(1500, 'c'));
}

// The lines of a failed run's standard output before its trace, and its last line.
std::pair<std::vector<std::string>, std::string> before_trace_and_last(const std::string& out) {
    // Without a trace the first part holds every line; with no output at all the last line is an
    // empty string.
    const std::vector<std::string> lines = lines_of(out);
    std::vector<std::string> before;
    for (const std::string& line : lines) {
        if (line == "Traceback (most recent call last):")
            break;
        before.push_back(line);
    }
    return {before, lines.empty() ? "" : lines.back()};
}

TEST(Program, WithoutAnInstrumentTheUpdateEndsAfterTheBannerLines) {
    const TempDir dir;
    write_release(dir);
    // With no port given the program searches for the instrument, so the test needs a machine that
    // has none connected.
    const Finished run = run_program(dir.path(), {"-w"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const auto [before, last] = before_trace_and_last(run.out);
    // The list is compared whole: nothing but the banner may come between the start and the
    // failure.
    EXPECT_EQ(before, (std::vector<std::string>{"Updating KELO-II firmware...",
                                                "Deploying firmware version 7-2.1"}));
    EXPECT_EQ(last, "Error: No device with signature 0403:6014 found");
    EXPECT_EQ(run.out.find("Using serial device"), std::string::npos);
}

TEST(Program, AMissingImageEndsTheUpdateRightAfterTheStatisticsOfTheOnesBefore) {
    const TempDir dir;
    write_release(dir);
    // cpu0.bin stays, so its statistics appear before the failure: the images are read and
    // reported one after another, not all checked beforehand.
    std::filesystem::remove(dir.path() / "prebuilt/cpu1.bin");
    const Finished run = run_program(dir.path(), {"-vv", "-w"});
    EXPECT_EQ(run.status, 1);
    const auto [before, last] = before_trace_and_last(run.out);
    EXPECT_EQ(before, (std::vector<std::string>{"Updating KELO-II firmware...",
                                                "Deploying firmware version 7-2.1",
                                                "Binary: cpu0.bin", "Size: BB8",
                                                "Flash offset: 0C00000", "DRAM address: 0001000"}));
    // The program reports its working directory with symbolic links resolved, so the temporary
    // path is resolved too. canonical() is applied to the folder because it fails on a file that
    // no longer exists.
    EXPECT_EQ(last, "Error: [Errno 2] No such file or directory: '" +
                        (std::filesystem::canonical(dir.path()) / "prebuilt/cpu1.bin").string() +
                        "'");
}

TEST(Program, APortThatCannotBeOpenedIsNamedAfterTheLogLine) {
    const TempDir dir;
    write_release(dir);
    const Finished run = run_program(dir.path(), {"-w", "--port", "/dev/kelo2-no-such-port"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = lines_of(run.out);
    // Guards lines[2], the line after the two banner lines.
    ASSERT_GE(lines.size(), 3U);
    // Searched for instead of compared, because the line starts with the time of day.
    EXPECT_NE(lines[2].find(": Using serial device /dev/kelo2-no-such-port"), std::string::npos)
        << lines[2];
    EXPECT_EQ(
        lines.back(),
        "Error: Cannot open serial device /dev/kelo2-no-such-port: No such file or directory");
}

// A port that another program has locked (here the test) fails at once,
// naming that program's process; nothing reaches the port.
TEST(Program, APortInUseByAnotherProgramIsNamedSoAndLeftAlone) {
    const TempDir dir;
    write_release(dir);
    PseudoTerminal port;
    ASSERT_EQ(flock(port.slave_fd(), LOCK_EX | LOCK_NB), 0);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-w", "--port", port.slave_name()},
                                               {"-w", "--recover", "--port", port.slave_name()},
                                               {"-w", "--compare", "--port", port.slave_name()}}) {
        SCOPED_TRACE(joined(args));
        const Finished run = run_program(dir.path(), args);
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Error: Cannot open serial device " + port.slave_name() +
                                    ": in use by another program (pid " + std::to_string(getpid()) +
                                    ")");
        EXPECT_EQ(port.receive(1, std::chrono::milliseconds(0)), "");
    }
}

// A record file that cannot be opened ends the run before the port is
// opened, with the file and the system's reason.
TEST(Program, ARecordFileThatCannotBeOpenedEndsTheRunBeforeThePortOpens) {
    const TempDir dir;
    write_release(dir);
    std::filesystem::create_directory(dir.path() / "records.jsonl");
    const Finished run = run_program(
        dir.path(), {"-w", "--port", "/dev/kelo2-no-such-port", "--record", "records.jsonl"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const auto [before, last] = before_trace_and_last(run.out);
    EXPECT_EQ(before, std::vector<std::string>{"Updating KELO-II firmware..."});
    EXPECT_NE(run.out.find("\nError: Cannot open the record file records.jsonl: Is a directory\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(last,
              "Hint: give --record a file that you may write, in a folder that exists; nothing "
              "was sent to any instrument.");
    EXPECT_EQ(run.out.find("Using serial device"), std::string::npos);
}

}  // namespace

}  // namespace kelo2
