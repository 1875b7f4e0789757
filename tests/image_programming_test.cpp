// Installing one image: transfer, variables, flash erase and write, the
// transfer estimate and the file failures.

#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "dialogue/byte_literal.hpp"
#include "os/image_file.hpp"
#include "support/any_language.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// "%H:%M:%S" of a log line's stamp plus seconds.
std::string stamp_plus(const std::string& line, int seconds) {
    // The stamp is read by position: hours at 0, minutes at 3, seconds at 6, so the line has to
    // begin with a stamp or std::stoi throws.
    const int t = std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 +
                  std::stoi(line.substr(6, 2)) + seconds;
    // Hours wrap at 24, as in the estimate under test. "23:59:50" plus 18 is 86408 seconds, which
    // gives 24 % 24, 1440 % 60 and 8, so "00:00:08".
    return fmt::format("{:02}:{:02}:{:02}", t / 3600 % 24, t / 60 % 60, t % 60);
}

TEST(TransferEstimate, AssumesFiftyNineThousandBytesASecond) {
    EXPECT_EQ(upload_time_s(0), 0u);
    EXPECT_EQ(upload_time_s(58999), 0u);
    EXPECT_EQ(upload_time_s(59000), 1u);
    EXPECT_EQ(upload_time_s(1081416), 18u);
    EXPECT_EQ(upload_time_s(258120), 4u);
    EXPECT_EQ(upload_time_s(7797692), 132u);
}

// The estimate is added to the time of day passed in. 23:59:50 plus 18 s passes midnight and
// starts again at 00:00:08, 10:00:00 plus 132 s is 10:02:12, and zero bytes leave the time as it
// was.
TEST(TransferEstimate, IsATimeOfDayThatWrapsPastMidnight) {
    EXPECT_EQ(upload_eta(1081416, 23h + 59min + 50s), "00:00:08");
    EXPECT_EQ(upload_eta(7797692, 10h), "10:02:12");
    EXPECT_EQ(upload_eta(0, 9h + 5min + 7s), "09:05:07");
}

TEST(UploadApp, ShowsTheEstimateFromTheClockAtTheStart) {
    TempDir dir;
    write_image(dir, "cpu0.bin", 1081416);
    // The second argument sets the session's clock to ten seconds before midnight, so the 18 s of
    // this image carry the estimate into the next day.
    BootLoaderSession session(0, 23h + 59min + 50s);
    session.conn.upload_app(release_binaries()[0], dir.path().string());

    EXPECT_EQ(output_lines(session.output).at(1), "23:59:50: Transfering APU0... (ETA 00:00:08)");
}

TEST(UploadApp, ReportsTheTransferDoneFromVerbosityOne) {
    // The two runs differ only in the verbosity, so the added "Upload done" line between the
    // transfer and the erase is its doing.
    for (const unsigned verbosity : {0u, 1u}) {
        SCOPED_TRACE(verbosity);
        TempDir dir;
        write_image(dir, "cpu1.bin", 2048);
        BootLoaderSession session(verbosity);
        session.conn.upload_app(release_binaries()[1], dir.path().string());

        auto texts = output_texts(session.output);
        // The estimate depends on the clock, so it is cut off before the comparison. Without a
        // second line, or without " (ETA" in it, at() or erase() throws and the test fails here.
        texts.at(1).erase(texts[1].find(" (ETA"));
        if (verbosity == 0) {
            EXPECT_THAT(texts,
                        ElementsAre("Using serial device /dev/ttyKELO", "Transfering APU1...",
                                    "Erasing Flash...", "Writing Flash..."));
        } else {
            EXPECT_THAT(texts,
                        ElementsAre("Using serial device /dev/ttyKELO", "Transfering APU1...",
                                    "Upload done", "Erasing Flash...", "Writing Flash..."));
        }
    }
}

// The release's images: many blocks, block numbers past 255, the estimate
// seconds ahead, and flash waits of a second per million bytes.
TEST(UploadApp, ProgramsImagesOfTheReleasesSizes) {
    // What one image must lead to. blocks is the size over 1024 rounded up: 1081416 is 1056 full
    // blocks and 72 bytes, so 1057. eta_ahead is the size over 59000 rounded down, len the size in
    // hex, and wait the size over a million as it is printed in the log.
    struct Row {
        std::size_t size;
        const char* len_variable;
        const char* len;
        std::size_t blocks;
        int eta_ahead;
        const char* wait;
    };
    // The rows stand in the order of release_binaries(), because one index picks the binary, its
    // row and its image.
    const std::vector<Row> rows{{1081416, "apu0_len", "108048", 1057, 18, "1.081416"},
                                {258120, "apu1_len", "3F048", 253, 4, "0.25812"},
                                {7797692, "pl_len", "76FBBC", 7615, 132, "7.797692"}};
    TempDir dir;
    std::vector<Bytes> images;
    for (std::size_t i = 0; i < 3; ++i) {
        images.push_back(write_image(dir, release_binaries()[i].filename, rows[i].size));
    }
    // One session takes the three images in turn, so the loads, the flash and the variables of the
    // loader add up over the loop. Verbosity 3 brings the "Sleeping" lines that are counted below.
    BootLoaderSession session(3);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& app = release_binaries()[i];
        SCOPED_TRACE(app.prefix);
        // The output also holds the lines of the earlier uploads. Their count is the index at
        // which this upload's progress line will stand.
        const auto first = output_lines(session.output).size();
        session.conn.upload_app(app, dir.path().string());

        const auto& load = session.loader.loads().at(i);
        EXPECT_EQ(load.blocks, rows[i].blocks);
        // The receiver keeps the image without the fill of its last block.
        EXPECT_TRUE(load.data == images[i]);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of image.
        // Later images must leave the earlier ones alone, as each goes to its own offset.
        EXPECT_TRUE(session.loader.flash().at(app.flash) == images[i]);
        EXPECT_EQ(session.loader.env().at(rows[i].len_variable), rows[i].len);

        const auto lines = output_lines(session.output);
        const auto& progress = lines.at(first);
        // Ten characters hold the stamp and its ": ". The expected estimate is worked out from the
        // line's own stamp, since the clock has moved on during the uploads before it.
        EXPECT_EQ(progress.substr(10), fmt::format("Transfering {}... (ETA {})", app.prefix,
                                                   stamp_plus(progress, rows[i].eta_ahead)));
        // One wait belongs to the erase and one to the write, both with the same length. The colon
        // in the searched text ties the match to the whole message after the stamp.
        int waits = 0;
        for (auto l = lines.begin() + static_cast<long>(first); l != lines.end(); ++l) {
            waits += l->ends_with(fmt::format(": Sleeping {} s", rows[i].wait)) ? 1 : 0;
        }
        EXPECT_EQ(waits, 2);
    }
}

// A step is begun once its command is on the wire, not before: an
// interruption between two steps belongs to the one whose command went last.
TEST(UploadApp, EachStepBeginsOnceItsCommandIsSent) {
    for (const unsigned rate : {921600U, 3000000U}) {
        SCOPED_TRACE(rate);
        TempDir dir;
        write_image(dir, "cpu1.bin", 2048);
        BootLoaderSession session;
        session.conn.transfer_at(rate);
        std::vector<std::string> sent_at_begin;
        session.conn.time_steps({}, [&](Connection::Step) {
            const auto& writes = session.loader.wire().writes;
            const std::string last = writes.empty() ? "" : writes.back();
            sent_at_begin.push_back(last.substr(0, last.find(' ', 3)));
        });
        const Binary& app = release_binaries()[1];
        session.conn.upload_app(app, dir.path().string());
        session.conn.ram_crc32(app.dram, 2048);
        session.conn.read_flash(app, 2048);

        EXPECT_THAT(sent_at_begin,
                    ElementsAre("loadx", "sf erase", "sf write", "crc32", "sf read"));
    }
}

// U-Boot refuses an erase of length zero without a word, so the update of an
// empty image ends at its erase.
TEST(UploadApp, AnEmptyImageSendsEveryCommandWithLengthZeroUpToItsErase) {
    TempDir dir;
    write_image(dir, "cpu0.bin", 0);
    BootLoaderSession session(3);
    // With no status in the window the erase throws, and the text after the prefix is the window
    // itself, so only the start is compared.
    EXPECT_THROW_MSG_THAT(session.conn.upload_app(release_binaries()[0], dir.path().string()),
                          RuntimeError,
                          ::testing::StartsWith("Unknown status of erase flash operation: "));

    // No "sf write" follows: the exception leaves upload_app before that step. The length is sent
    // as a plain 0.
    EXPECT_THAT(session.loader.lines(),
                ElementsAre("loadx 1000", "setenv apu0_addr 1000", "setenv apu0_off C00000",
                            "setenv apu0_len 0", "sf erase $apu0_off +$apu0_len"));
    // The transfer did take place, with no data block in it. The assertion also guards the index
    // in the next check.
    ASSERT_EQ(session.loader.loads().size(), 1u);
    EXPECT_EQ(session.loader.loads()[0].blocks, 0u);
    const auto lines = output_lines(session.output);
    // Zero bytes take zero seconds, so the estimate equals the stamp of its own line.
    EXPECT_EQ(lines.at(1).substr(10), "Transfering APU0... (ETA " + lines[1].substr(0, 8) + ")");
    // The erase's wait, for no bytes.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.ends_with(": Sleeping 0.0 s"); }),
              1);
}

// 5000 bytes are four full blocks and 904 bytes, so the sum is used on full blocks and on a filled
// one.
TEST(UploadApp, AReceiverThatAsksForTheSumGetsTheImageToo) {
    TempDir dir;
    const Bytes image = write_image(dir, "kelo2.bit.conv", 5000);
    BootLoaderSession session;
    // The fault has to be set before the upload, as the receiver's way of asking decides the check
    // bytes of the transfer.
    session.loader.faults.boot_loader.xmodem.nak_mode = true;
    session.conn.upload_app(release_binaries()[2], dir.path().string());

    EXPECT_TRUE(session.loader.flash().at(0x400000) == image);
}

// Numbers in commands: upper-case hex, no prefix, no leading zeros, zero is 0.
TEST(ChangeEnv, DrainsThenSetsTheThreeVariablesBackToBackInHex) {
    // The size is passed separately from the binary, so the file name in app can stay empty and no
    // image is needed.
    struct Row {
        Binary app;
        std::uint64_t size;
        std::vector<std::string> lines;
    };
    // The prefix goes into the names in lower case: "BIG" gives big_addr. The last row holds
    // values wider than 32 bits, which would come out shortened if a narrower type lay on the way.
    const std::vector<Row> rows{
        {{"APU0", 0x1000, 0xC00000, ""},
         1081416,
         {"setenv apu0_addr 1000", "setenv apu0_off C00000", "setenv apu0_len 108048"}},
        {{"APU1", 0x10000000, 0xE00000, ""},
         258120,
         {"setenv apu1_addr 10000000", "setenv apu1_off E00000", "setenv apu1_len 3F048"}},
        {{"PL", 0x1000, 0x400000, ""},
         7797692,
         {"setenv pl_addr 1000", "setenv pl_off 400000", "setenv pl_len 76FBBC"}},
        {{"Zero", 0, 0, ""}, 0, {"setenv zero_addr 0", "setenv zero_off 0", "setenv zero_len 0"}},
        {{"BIG", 0xFFFFFFFFFFFFFFFF, 0xABCDE0000, ""},
         0xFEDCBA,
         {"setenv big_addr FFFFFFFFFFFFFFFF", "setenv big_off ABCDE0000", "setenv big_len FEDCBA"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.app.prefix);
        // A new session for each row, so lines() holds three lines and the clock starts afresh.
        BootLoaderSession session;
        session.conn._change_env(row.app, row.size);

        EXPECT_EQ(session.loader.lines(), row.lines);
        // A drain first; then no read and no pause between the lines or after them.
        const auto& at = session.loader.line_times();
        // The first line goes out after at least one second of virtual time, the length of the
        // drain.
        EXPECT_GE(at.at(0), 1.0);
        // Exact equality of the times is meant: the virtual clock must not have moved at all
        // between the lines.
        EXPECT_EQ(at.at(1), at[0]);
        EXPECT_EQ(at.at(2), at[0]);
        // The clock still stands at the time of the first line, so nothing is waited for after the
        // third one.
        EXPECT_EQ(session.time.now, at[0]);
    }
}

// ok is the word OK, missing is a window without a readable status text, and failed is a status
// text with another word. The last two lead to different messages.
enum class Status { ok, missing, failed };

struct StatusCase {
    // Also the name of the generated test, so it must be unique and made of letters and digits.
    const char* name;
    const char* window;  // "{}" stands for "Erased" or "Written"
    Status status;
};

// GoogleTest finds this through the namespace of StatusCase and prints the name with a failure, in
// place of the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class FlashStatus : public ::testing::TestWithParam<StatusCase> {};

// Only the status word decides, and only in upper case; the last status text counts.
TEST_P(FlashStatus, IsJudgedByTheLastStatusWord) {
    const auto& c = GetParam();
    // The erase and the write are judged by the same rule. This holds what differs between them,
    // so one body tests both.
    struct Op {
        const char* command;
        const char* word;
        const char* missing;
        const char* failed;
        // A pointer to the member function, called on the connection of a session that is created
        // later.
        void (TestConnection::*run)(const std::string&, std::uint64_t);
    };
    // The command is also the key under which the canned reply is stored, so it must match the
    // sent line to the letter.
    const Op ops[] = {
        {"sf erase $apu0_off +$apu0_len", "Erased", "Unknown status of erase flash operation: ",
         "Erase flash failed: ", &TestConnection::_erase_flash},
        {"sf write $apu0_addr $apu0_off $apu0_len", "Written",
         "Unknown status of write flash operation: ", "Writing flash failed: ",
         &TestConnection::_write_flash},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.word);
        BootLoaderSession session;
        // The text is known only at run time, which fmt accepts through fmt::runtime. For the
        // erase, "{}: OK" becomes "Erased: OK".
        const Bytes window = fmt::format(fmt::runtime(c.window), op.word);
        session.loader.faults.boot_loader.replies[op.command] = window;
        // 2500000 bytes make the wait 2.5 s, at a second for a million bytes.
        const auto run = [&] { (session.conn.*op.run)("APU0", 2500000); };
        if (c.status == Status::ok) {
            EXPECT_NO_THROW(run());
        } else {
            // The whole window is quoted in the message, in the form that byte_literal gives it,
            // including the echo and the prompt.
            const std::string start = c.status == Status::missing ? op.missing : op.failed;
            EXPECT_THROW_MSG(run(), RuntimeError, start + byte_literal(window));
        }
        // The command goes out once, even when its status is bad or missing: there is no second
        // try.
        EXPECT_THAT(session.loader.lines(), ElementsAre(op.command));
        // A drain, the wait of 2.5 s, one window.
        EXPECT_GE(session.time.now, 1 + 2.5 + 1);
        // The upper limit leaves no room for a second window of one second: 4.5 s are needed and
        // 5.5 s are not reached.
        EXPECT_LT(session.time.now, 1 + 2.5 + 1 + 1);
    }
}

// The same windows serve both operations. Cases with two status texts write {0}, as fmt does not
// mix numbered and plain fields. "OKAY" fails, so the whole word is compared and not its
// beginning, while a status text without a count or without a word is no status at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashStatus,
    ::testing::Values(
        StatusCase{"Ok", "sf cmd\r\nSF: 2555904 bytes @ 0xc00000 {}: OK\r\n=> ", Status::ok},
        StatusCase{"OtherLetterCases", "SF: 2555904 BYTES @ 0XC00000 {}: OK\r\n", Status::ok},
        StatusCase{"CountAndAddressNotCompared", "SF: 1 bytes @ 0xdeadbeef {}: OK", Status::ok},
        StatusCase{"LastOfTwoIsOk", "SF: 1 bytes @ 0x0 {0}: ERROR\r\nSF: 1 bytes @ 0x0 {0}: OK\r\n",
                   Status::ok},
        StatusCase{"LastOfTwoIsError",
                   "SF: 1 bytes @ 0x0 {0}: OK\r\nSF: 1 bytes @ 0x0 {0}: ERROR\r\n", Status::failed},
        StatusCase{"Error", "SF: 2555904 bytes @ 0xc00000 {}: ERROR -22\r\n=> ", Status::failed},
        StatusCase{"LowerCaseOk", "SF: 2555904 bytes @ 0xc00000 {}: ok\r\n=> ", Status::failed},
        StatusCase{"LongerWord", "SF: 2555904 bytes @ 0xc00000 {}: OKAY\r\n=> ", Status::failed},
        StatusCase{"Empty", "", Status::missing},
        StatusCase{"EchoOnly", "sf cmd\r\n", Status::missing},
        StatusCase{"NoWord", "SF: 2555904 bytes @ 0xc00000 {}: \r\n", Status::missing},
        StatusCase{"NoCount", "SF: bytes @ 0xc00000 {}: OK\r\n", Status::missing}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder named in any language holds images like any other.
TEST(ImageFile, InAFolderNamedInAnyLanguage) {
    TempDir dir;
    const std::filesystem::path name = any_language_folder();
    const std::filesystem::path image = dir.write(name / "cpu0.bin", std::string(3000, '\x5A'));
    // The namespace is spelled out because a path argument also brings std::filesystem::file_size
    // into the lookup. The tests below pass strings and do not need it.
    EXPECT_EQ(kelo2::file_size(image), 3000u);
    std::ifstream file = open_image(image);
    // The stream iterator takes the bytes as they are, where operator>> would skip white space.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), std::string(3000, '\x5A'));

    // The path in the message is joined with the platform's own separator, so the expected text
    // has to be built with it.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_THROW_MSG(kelo2::file_size(dir.path() / name / "cpu1.bin"), OsError,
                     "[Errno 2] No such file or directory: '" + path_text(dir.path()) + separator +
                         any_language_name + separator + "cpu1.bin'");
}

TEST(ImageFile, FailuresNameThePathAlike) {
    TempDir dir;
    const std::string missing = (dir.path() / "cpu0.bin").string();
    const std::string expected = "[Errno 2] No such file or directory: '" + missing + "'";

    EXPECT_THROW_MSG(file_size(missing), OsError, expected);
    EXPECT_THROW_MSG(file_size(dir.path().string()), OsError,
                     "[Errno 21] Is a directory: '" + dir.path().string() + "'");

    // A file that goes between its size and its transfer.
    BootLoaderSession session;
    EXPECT_THROW_MSG(
        session.conn.transfer(release_binaries()[0], dir.path(), ImagePlan::whole_image(3000)),
        OsError, expected);
    EXPECT_TRUE(session.loader.wire().writes.empty());
}

TEST(ImageFile, AMissingImageStopsBeforeTheProgressLine) {
    TempDir dir;
    BootLoaderSession session;
    EXPECT_THROW_MSG(
        session.conn.upload_app(release_binaries()[0], dir.path().string()), OsError,
        "[Errno 2] No such file or directory: '" + (dir.path() / "cpu0.bin").string() + "'");
    // The progress line needs the size for its estimate, so a missing file is noticed before that
    // line can be put together.
    EXPECT_THAT(output_texts(session.output), ElementsAre("Using serial device /dev/ttyKELO"));
    EXPECT_TRUE(session.loader.wire().writes.empty());
    // Unlike _transfer on its own, upload_app fails before the drain, so the wire is not even
    // read.
    EXPECT_EQ(session.loader.wire().reads, 0);
}

}  // namespace

}  // namespace kelo2
