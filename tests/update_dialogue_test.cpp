// The whole dialogue of an update against the fake boot loader: every line in
// order, the log, the pacing, and where each failure stops it.

#include "base/debug.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The lines the boot loader must receive for images of 3000, 2048 and 1500 bytes. Offsets and
// lengths are in hex without a prefix, so 3000 appears as BB8, 2048 as 800 and 1500 as 5DC.
// Positions matter as well as order: the first three lines are framed differently from the rest,
// and the loadx lines stand at indexes 5, 11 and 17, on which the tests' line counts rest.
const std::vector<std::string> update_lines{
    "syst:rest",
    "stop",
    "stop",
    "printenv tavrin_ver",
    "sf probe",
    "loadx 1000",
    "setenv apu0_addr 1000",
    "setenv apu0_off C00000",
    "setenv apu0_len BB8",
    "sf erase $apu0_off +$apu0_len",
    "sf write $apu0_addr $apu0_off $apu0_len",
    "loadx 10000000",
    "setenv apu1_addr 10000000",
    "setenv apu1_off E00000",
    "setenv apu1_len 800",
    "sf erase $apu1_off +$apu1_len",
    "sf write $apu1_addr $apu1_off $apu1_len",
    "loadx 1000",
    "setenv pl_addr 1000",
    "setenv pl_off 400000",
    "setenv pl_len 5DC",
    "sf erase $pl_off +$pl_len",
    "sf write $pl_addr $pl_off $pl_len",
    "setenv bootcmd run boot_full",
    "printenv firmware_updates",
    "setenv firmware_updates 8",
    "saveenv",
    "reset",
};

// Tells the transfer's writes from the typed lines by their shape alone. A block of XMODEM with
// 1024 data bytes is 1 start byte, 2 for the block number, the data and 2 of CRC, 1029 in all, far
// longer than the lines of the dialogue. The single bytes are EOT, which ends a transfer, and CAN,
// which cancels one.
bool is_xmodem(const Bytes& write) {
    return write.size() == 1029 || write == "\x04" || write == "\x18";
}

// Checks one fault-free run from several sides: the lines as the loader parsed them, the raw
// writes on the wire, the loads in RAM, the flash, the saved environment and the log. A change to
// the dialogue needs update_lines, the framing limit and after_loadx to be kept in step.
TEST(WholeUpdate, SendsEveryLineInOrderAndProgramsEveryImage) {
    TempDir dir;
    // The sizes cover a partly filled third block (3000), blocks filled exactly (2048) and a
    // partly filled second one (1500). They also fix the setenv lengths in update_lines, so
    // neither can change alone.
    const std::vector<Bytes> images{write_image(dir, "cpu0.bin", 3000),
                                    write_image(dir, "cpu1.bin", 2048),
                                    write_image(dir, "kelo2.bit.conv", 1500)};
    BootLoaderSession session;
    session.run_update(dir.path().string());

    const auto& loader = session.loader;
    EXPECT_THAT(loader.lines(), ElementsAreArray(update_lines));
    // One write per line; the rest is the transfers. The lines before U-Boot's
    // console end in CR LF, those typed at it in CR alone, so that no command
    // runs twice.
    std::vector<std::string> console;
    for (const auto& write : loader.wire().writes) {
        // What is left must match the framed lines one to one, so a line split over two writes, or
        // a stray key, fails the comparison.
        if (!is_xmodem(write)) {
            console.push_back(write);
        }
    }
    std::vector<std::string> framed;
    for (const auto& line : update_lines) {
        // The size is read before the push, so it is the index of the line being framed: 0 to 2,
        // which are syst:rest and the two stops, get CR LF, and printenv at index 3 is the first
        // with CR alone.
        framed.push_back(line + (framed.size() < 3 ? "\r\n" : "\r"));
    }
    EXPECT_THAT(console, ElementsAreArray(framed));

    // Each transfer lies between its loadx and its first setenv.
    ASSERT_EQ(loader.loads().size(), 3u);
    // Lines received when each load arrived, its own loadx included: the first loadx has index 5
    // in update_lines, so 6 lines. Each image takes six lines, hence steps of 6.
    const std::vector<std::size_t> after_loadx{6, 12, 18};
    // Sizes divided by 1024 and rounded up: 3000 gives 3, 2048 gives exactly 2 with no empty block
    // after it, and 1500 gives 2.
    const std::vector<std::size_t> blocks{3, 2, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(release_binaries()[i].prefix);
        EXPECT_EQ(loader.loads()[i].address, release_binaries()[i].dram);
        EXPECT_EQ(loader.loads()[i].lines_before, after_loadx[i]);
        EXPECT_EQ(loader.loads()[i].blocks, blocks[i]);
        // The receiver keeps the image without the fill of its last block.
        EXPECT_TRUE(loader.loads()[i].data == images[i]);
        EXPECT_TRUE(loader.flash().at(release_binaries()[i].flash) == images[i]);
    }
    // Reads the saved variables, not just the lines sent, so a setenv that came after saveenv
    // would not satisfy these.
    EXPECT_EQ(loader.saved_env().at("apu1_addr"), "10000000");
    EXPECT_EQ(loader.saved_env().at("pl_len"), "5DC");
    EXPECT_EQ(loader.saved_env().at("bootcmd"), "run boot_full");
    EXPECT_EQ(loader.saved_env().at("firmware_updates"), "8");
    EXPECT_EQ(loader.resets(), 1);

    // At verbosity 0 only the log lines; the ETA of a small image is the line's own time.
    auto texts = output_texts(session.output);
    const auto lines = output_lines(session.output);
    // The ETA is checked against the stamp in the first eight characters of the same line, then
    // cut from the text, so that the list below needs no times. This relies on texts and lines
    // having the same indexes.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto eta = texts[i].find(" (ETA ");
        if (eta != std::string::npos) {
            EXPECT_EQ(texts[i].substr(eta), " (ETA " + lines[i].substr(0, 8) + ")");
            texts[i].erase(eta);
        }
    }
    EXPECT_THAT(texts, ElementsAre("Using serial device /dev/ttyKELO", "Rebooting device...",
                                   "Uboot version 1.4.2", "Transfering APU0...", "Erasing Flash...",
                                   "Writing Flash...", "Transfering APU1...", "Erasing Flash...",
                                   "Writing Flash...", "Transfering PL...", "Erasing Flash...",
                                   "Writing Flash...", "Number of updates: 8", "Rebooting device"));
    for (const auto& line : lines) {
        EXPECT_TRUE(has_stamp(line)) << line;
    }
}

// Windows are counted by their trace at verbosity 3; the sender's reads leave none.
TEST(WholeUpdate, EveryStepWaitsItsWindowsAndFlashTime) {
    TempDir dir;
    const std::vector<std::size_t> sizes{3000, 2048, 1500};
    // Each image's size divided by a million, as the trace prints it: 3000 bytes give 0.003 s,
    // 2048 give 0.002048 s.
    const std::vector<std::string> waits{"0.003", "0.002048", "0.0015"};
    for (std::size_t i = 0; i < 3; ++i) {
        write_image(dir, release_binaries()[i].filename, sizes[i]);
    }
    BootLoaderSession session(3);
    // Marks where the current step's output begins. The windows lambda moves it to the end of the
    // output, so anything else that needs the step's lines must look before calling it.
    std::size_t lines_before = 0;
    double start = 0;
    auto windows = [&] {
        const auto lines = output_lines(session.output);
        const auto count =
            std::count_if(lines.begin() + static_cast<long>(lines_before), lines.end(),
                          [](const std::string& l) { return l.rfind("Receiving: ", 0) == 0; });
        lines_before = lines.size();
        return count;
    };
    // Virtual time since the previous call, or since 0 for the first one; each call starts the
    // next step's measurement.
    auto elapsed = [&] {
        const double t = session.time.now - start;
        start = session.time.now;
        return t;
    };
    // Discards what the session printed while being set up, so that the first count covers
    // prepare_upload alone.
    windows();

    session.conn.prepare_upload();
    EXPECT_GE(windows(), 6);
    EXPECT_GE(elapsed(), 6.0);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(release_binaries()[i].prefix);
        session.conn.upload_app(release_binaries()[i], dir.path().string());
        const auto lines = output_lines(session.output);
        const std::string sleeping = "Sleeping " + waits[i] + " s";
        // Exactly two sleeps of this length are expected per image. It has to run before windows()
        // below, which moves lines_before past these lines.
        EXPECT_EQ(std::count_if(lines.begin() + static_cast<long>(lines_before), lines.end(),
                                [&](const std::string& l) { return l.ends_with(sleeping); }),
                  2);
        EXPECT_GE(windows(), 7);
        // A lower bound of seven seconds plus both sleeps: 7.006 s for the 3000-byte image.
        // Further windows or time would pass, a skipped one would not.
        EXPECT_GE(elapsed(), 7 + 2 * sizes[i] / 1e6);
    }
    session.conn.finish_upload();
    EXPECT_GE(windows(), 4);
    EXPECT_GE(elapsed(), 4.0);
}

struct FailureCase {
    const char* name;
    // Applied to the fake loader after the session is built and before the update starts.
    std::function<void(FakeBootLoader&)> fault;
    std::string message;    // "{dir}/": the image directory and path separator
    // It also selects the check on the final writes: a loadx line means that the transfer was
    // given up, any other that the line itself was the last write.
    std::string last_line;  // the last line the boot loader receives
    // At the fast pace, where its window ends sooner: the reply up to its prompt.
    std::string fast_message = {};
};

// GoogleTest finds this by argument lookup and prints the case's name; without it, a failure would
// show the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public ::testing::TestWithParam<FailureCase> {};

// At either pace: the fast one ends the same step with the same message.
TEST_P(UpdateFailure, EndsTheUpdateWithItsMessageAndSendsNothingMore) {
    const auto& c = GetParam();
    TempDir dir;
    write_image(dir, "cpu0.bin", 3000);
    write_image(dir, "cpu1.bin", 2048);
    write_image(dir, "kelo2.bit.conv", 1500);
    for (const Pace pace : {Pace::steady, Pace::fast}) {
        SCOPED_TRACE(pace == Pace::fast ? "fast" : "steady");
        // A new session for each pace, so that the recorded lines, cancels and resets start
        // afresh; the images are only read and can be shared.
        BootLoaderSession session(0, pace);
        c.fault(session.loader);

        std::string message =
            pace == Pace::fast && !c.fast_message.empty() ? c.fast_message : c.message;
        // The directory exists only at run time, so the table holds a placeholder of six
        // characters, replaced here. Joining with an empty path adds the separator.
        if (const auto at = message.find("{dir}/"); at != std::string::npos) {
            message.replace(at, 6, (dir.path() / "").string());
        }
        EXPECT_THROW_MSG(session.run_update(dir.path().string()), RuntimeError, message);
        const auto& loader = session.loader;
        EXPECT_EQ(loader.lines().back(), c.last_line);
        const auto& writes = loader.wire().writes;
        if (c.last_line.starts_with("loadx")) {
            // A given-up transfer ends in two CAN bytes, each a write of its own.
            ASSERT_GE(writes.size(), 2u);
            EXPECT_EQ(writes[writes.size() - 2], "\x18");
            EXPECT_EQ(writes.back(), "\x18");
            // The two CAN bytes count as one cancel at the receiver.
            EXPECT_EQ(loader.cancels(), 1);
        } else {
            EXPECT_EQ(writes.back(), c.last_line + "\r");
        }
        // A failed update must leave the instrument at its prompt, even when the failure comes as
        // late as saveenv.
        EXPECT_EQ(loader.resets(), 0);
    }
}

// Expected when the version window brings nothing at all; a reply that holds only the echo gets a
// different message.
const std::string no_response =
    "Did not get any response from serial device. As a last resort, you might try to turn off "
    "the instrument, and then turn it on just after starting this update application.";

// The cases follow the order of the dialogue. Replies are quoted in the form of a Python bytes
// literal, so the doubled backslashes stand for a visible backslash and letter in the message, not
// for control characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailure,
    ::testing::Values(
        FailureCase{
            "EmptyVersionWindow",
            [](FakeBootLoader& b) { b.faults.boot_loader.replies["printenv tavrin_ver"] = ""; },
            no_response, "printenv tavrin_ver"},
        FailureCase{"VersionEchoOnly",
                    [](FakeBootLoader& b) {
                        // The echo alone makes the reply non-empty, so the update gets past the
                        // check for silence and fails on the missing version instead.
                        b.faults.boot_loader.replies["printenv tavrin_ver"] =
                            "printenv tavrin_ver\r\n";
                    },
                    "Did not find version info in response b'printenv tavrin_ver\\r\\n'",
                    "printenv tavrin_ver"},
        FailureCase{"RefusedTransfer",
                    [](FakeBootLoader& b) { b.faults.boot_loader.xmodem.damaged_blocks = true; },
                    "Upload {dir}/cpu0.bin failed", "loadx 1000"},
        FailureCase{"EraseError",
                    [](FakeBootLoader& b) { b.faults.boot_loader.erase_status = "ERROR"; },
                    "Erase flash failed: b'sf erase $apu0_off +$apu0_len\\r\\n"
                    "SF: 65536 bytes @ 0xc00000 Erased: ERROR\\r\\n=> '",
                    "sf erase $apu0_off +$apu0_len"},
        FailureCase{"EraseLowerCaseOk",
                    [](FakeBootLoader& b) { b.faults.boot_loader.erase_status = "ok"; },
                    "Erase flash failed: b'sf erase $apu0_off +$apu0_len\\r\\n"
                    "SF: 65536 bytes @ 0xc00000 Erased: ok\\r\\n=> '",
                    "sf erase $apu0_off +$apu0_len"},
        FailureCase{
            "EraseStatusTooLate",
            [](FakeBootLoader& b) {
                // The delay outlasts the window at either pace: only the echo has arrived when it
                // closes, so the status is unknown, not failed, and no sf write follows.
                b.faults.boot_loader.flash_delay = std::chrono::milliseconds(1500);
            },
            "Unknown status of erase flash operation: b'sf erase $apu0_off +$apu0_len\\r\\n'",
            "sf erase $apu0_off +$apu0_len"},
        FailureCase{"EmptyWriteWindow",
                    [](FakeBootLoader& b) { b.faults.boot_loader.replies["sf write"] = ""; },
                    "Unknown status of write flash operation: b''",
                    "sf write $apu0_addr $apu0_off $apu0_len"},
        FailureCase{"WriteError",
                    [](FakeBootLoader& b) { b.faults.boot_loader.write_status = "ERROR"; },
                    "Writing flash failed: b'sf write $apu0_addr $apu0_off $apu0_len\\r\\n"
                    "device 0 offset 0xc00000, size 0xbb8\\r\\n"
                    "SF: 3000 bytes @ 0xc00000 Written: ERROR\\r\\n=> '",
                    "sf write $apu0_addr $apu0_off $apu0_len"},
        FailureCase{"NoCounter", [](FakeBootLoader& b) { b.erase_env("firmware_updates"); },
                    "Did not find updates in response b'printenv firmware_updates\\r\\n"
                    "## Error: \"firmware_updates\" not defined\\r\\n=> '",
                    "printenv firmware_updates"},
        FailureCase{"EmptyCounterWindow",
                    [](FakeBootLoader& b) {
                        // Unlike the version window, an empty reply here is reported as a missing
                        // counter, with the empty bytes quoted.
                        b.faults.boot_loader.replies["printenv firmware_updates"] = "";
                    },
                    "Did not find updates in response b''", "printenv firmware_updates"},
        FailureCase{"SlowSave",
                    [](FakeBootLoader& b) {
                        // The reply breaks off before any result of the save, which counts as a
                        // failure, so reset is not sent.
                        b.faults.boot_loader.saveenv_delay = std::chrono::milliseconds(1500);
                    },
                    "Saving environment failed: b'saveenv\\r\\nSaving Environment to SPIFlash... "
                    "Erasing SPI flash...'",
                    "saveenv"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kelo2
