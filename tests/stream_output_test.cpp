// The program's output on the console: which stream each kind of line goes
// to, in which form, and what is shown at once.

#include "output/stream_output.hpp"
#include "support/recording_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Drives StreamOutput through its reporting calls and compares what reaches two recording streams,
// both the text written and the part of it already flushed. The first test takes one kind of line
// at a time on separate streams. The second puts both streams on one record with a hand-set clock,
// so that the order of progress redraws and other lines can be checked exactly. The third runs the
// same calls with and without transfer reports and expects identical streams. Shown holds the
// expected contents for the first test, where an empty flushed text beside a non-empty one means
// the line may still wait in the buffer.
struct Shown {
    std::string out;
    std::string out_flushed;
    std::string err;
    std::string err_flushed;
};

TEST(StreamOutput, WritesEachKindToItsStreamAndFlushesWhatIsShownAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Output&)> report;
        Shown shown;
    };
    const std::vector<Case> cases = {
        {"plain line",
         [](Output& o) { o.line("Update finished"); },
         {"Update finished\n", "", "", ""}},
        {"log line",
         [](Output& o) { o.log_line("12:34:56", "Erasing Flash..."); },
         {"12:34:56: Erasing Flash...\n", "12:34:56: Erasing Flash...\n", "", ""}},
        {"receive begun",
         [](Output& o) { o.receive_begun(); },
         {"Receiving: ", "Receiving: ", "", ""}},
        {"receive trace",
         [](Output& o) {
             // The label is flushed with its line still open, and receive_ended completes that
             // same line, so no newline may appear between the two.
             o.receive_begun();
             o.receive_ended("b'=> '");
         },
         {"Receiving: b'=> '\n", "Receiving: b'=> '\n", "", ""}},
        {"sender line",
         [](Output& o) { o.sender_line("received CAN"); },
         {"", "", "received CAN\n", "received CAN\n"}},
        {"failure",
         [](Output& o) {
             // The trace already ends in a newline, so the expected blank line before "Error:
             // gone" comes from one more. All of it goes to the output stream, none to the error
             // stream.
             o.failure("Traceback (most recent call last):\nOSError: gone\n", "gone");
         },
         {"Traceback (most recent call last):\nOSError: gone\n\nError: gone\n",
          "Traceback (most recent call last):\nOSError: gone\n\nError: gone\n", "", ""}},
        {"flush after a plain line",
         [](Output& o) {
             // Without the flush this line would stay unflushed, as in the plain line case.
             o.line("(Press Enter to close)");
             o.flush();
         },
         {"(Press Enter to close)\n", "(Press Enter to close)\n", "", ""}},
    };
    for (const auto& c : cases) {
        RecordingStream out;
        RecordingStream err;
        StreamOutput output(out, err);
        c.report(output);
        EXPECT_EQ(out.text(), c.shown.out) << c.name;
        EXPECT_EQ(out.flushed(), c.shown.out_flushed) << c.name;
        EXPECT_EQ(err.text(), c.shown.err) << c.name;
        EXPECT_EQ(err.flushed(), c.shown.err_flushed) << c.name;
    }
}

// The console of a test: both streams on one record, in the order the lines
// would appear, and virtual time in milliseconds for the progress line.
struct Console {
    // The clock lambda holds this and reads ms at each call, so a case moves time by assigning ms,
    // and a Console must stay where it was built.
    explicit Console(bool err_is_terminal)
        : output(shown, shown, err_is_terminal,
                 [this] { return ProgressLine::TimePoint(std::chrono::milliseconds(ms)); }) {}

    RecordingStream shown;
    // Declared before output, as shown is, so that both are initialised before the StreamOutput
    // that refers to them.
    long ms = 0;
    StreamOutput output;
};

// With --progress on a terminal: each transfer's line drawn and redrawn in
// place on the error stream, blanks over what a longer text left, ended by any
// other line and drawn again at the next report, ended with its last state at
// the end of the transfer.
TEST(StreamOutput, DrawsTheProgressLineInPlaceAndEndsItBeforeAnyOtherLine) {
    struct Case {
        const char* name;
        std::function<void(Console&)> run;
        std::string shown;
    };
    // The count is padded to the width of the total, "    0" against "2,500". With no bytes sent
    // there is no rate yet, hence the dashes for speed and time left.
    const std::string start = "\rAPU1      0 / 2,500 bytes    0 %     -- kB/s  --:-- left";
    const std::vector<Case> cases = {
        {"a retry that succeeded",
         [](Console& c) {
             c.output.transfer_begun("APU1", 2500);
             c.output.transfer_progress(0);
             c.ms = 300;
             // 1024 bytes in 0.3 s give 3.4 kB/s, and 40.96 % is shown as 40. The 1476 bytes left
             // need about 0.43 s, shown as 0:01. This text is one character shorter than the
             // first, so one blank follows it.
             c.output.transfer_progress(1024);
             c.ms = 1100;
             c.output.sender_line("send error: expected ACK; got nothing for block 2");
             c.ms = 1200;
             // The rate counts from the start of the transfer: 2048 bytes in 1.2 s are 1.7 kB/s.
             c.output.transfer_progress(2048);
             c.ms = 1300;
             c.output.transfer_progress(2500);
             c.output.transfer_ended();
             c.output.log_line("12:00:02", "Upload done");
         },
         start + "\rAPU1  1,024 / 2,500 bytes   40 %    3.4 kB/s  0:01 left \n"
                 "send error: expected ACK; got nothing for block 2\n"
                 "\rAPU1  2,048 / 2,500 bytes   81 %    1.7 kB/s  0:01 left"
                 "\rAPU1  2,500 / 2,500 bytes  100 %    1.9 kB/s  0:00 left\n"
                 "12:00:02: Upload done\n"},
        {"a failed transfer ends with the sender's lines",
         [](Console& c) {
             c.output.transfer_begun("APU1", 2500);
             c.output.transfer_progress(0);
             c.ms = 1000;
             c.output.sender_line("send error: expected ACK; got nothing for block 1");
             // The first sender line has already ended the progress line, so this one adds no
             // newline of its own, and transfer_ended then draws nothing more.
             c.output.sender_line("send error: NAK received 17 times, aborting.");
             c.output.transfer_ended();
         },
         start + "\nsend error: expected ACK; got nothing for block 1\n"
                 "send error: NAK received 17 times, aborting.\n"},
        {"lines of the output stream",
         [](Console& c) {
             // The line is drawn as the transfer begins, before any progress report; the log line
             // then has to end it.
             c.output.transfer_begun("APU1", 2500);
             c.output.log_line("12:00:00", "Sending: loadx 10000000");
             c.output.line("Size: 2500");
             c.output.receive_begun();
             c.output.receive_ended("b''");
             c.ms = 100;
             // Time has passed but no bytes have, so the redrawn line equals the first one, still
             // without a rate.
             c.output.transfer_progress(0);
             c.output.transfer_ended();
         },
         start +
             "\n12:00:00: Sending: loadx 10000000\n"
             "Size: 2500\n"
             "Receiving: b''\n" +
             start + "\n"},
        {"the last state drawn already, two transfers",
         [](Console& c) {
             // A total of zero counts as complete: 100 % and 0:00 left.
             c.output.transfer_begun("PL", 0);
             c.output.transfer_progress(0);
             c.output.transfer_ended();
             c.output.transfer_begun("PL", 0);
             // With no progress report in between, the second transfer must still show the same
             // single line as the first.
             c.output.transfer_ended();
         },
         "\rPL  0 / 0 bytes  100 %     -- kB/s  0:00 left\n"
         "\rPL  0 / 0 bytes  100 %     -- kB/s  0:00 left\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console(true);
        console.output.show_progress();
        c.run(console);
        EXPECT_EQ(console.shown.text(), c.shown);
        // Everything must be flushed by the end of a case. The plain "Size: 2500" gets there
        // through the flushed lines after it.
        EXPECT_EQ(console.shown.flushed(), console.shown.text());
    }
}

// Without --progress, or with it where standard error is no terminal, the
// transfers' reports show nothing: both streams get exactly what they get
// without them.
TEST(StreamOutput, ShowsNoProgressUnlessAskedForOnATerminal) {
    const auto run = [](Output& o, bool with_transfer) {
        if (with_transfer) {
            o.transfer_begun("APU0", 3000);
            o.transfer_progress(0);
        }
        // Sits between two reports, where a progress line left open would show up as an extra
        // newline.
        o.sender_line("send error: expected ACK; got nothing for block 1");
        if (with_transfer) {
            o.transfer_progress(1024);
            o.transfer_progress(3000);
            o.transfer_ended();
        }
        o.log_line("12:00:01", "Upload done");
        // A plain line comes last, so the flushed text is shorter than the written text and the
        // two comparisons check different things.
        o.line("Update finished");
    };
    struct Config {
        bool err_is_terminal;
        bool asked;
    };
    // The fourth combination, a terminal with progress asked for, is the one that draws.
    for (const Config config : {Config{true, false}, Config{false, true}, Config{false, false}}) {
        SCOPED_TRACE(::testing::Message()
                     << "terminal " << config.err_is_terminal << ", asked " << config.asked);
        RecordingStream out;
        RecordingStream err;
        StreamOutput output(out, err, config.err_is_terminal);
        if (config.asked) {
            output.show_progress();
        }
        run(output, true);
        RecordingStream plain_out;
        RecordingStream plain_err;
        StreamOutput plain(plain_out, plain_err);
        run(plain, false);
        EXPECT_EQ(out.text(), plain_out.text());
        EXPECT_EQ(out.flushed(), plain_out.flushed());
        EXPECT_EQ(err.text(), plain_err.text());
        EXPECT_EQ(err.flushed(), plain_err.flushed());
    }
}

}  // namespace

}  // namespace kelo2
