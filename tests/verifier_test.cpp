// The boot loader's look at RAM and flash: the CRC-32 of a RAM region and a
// flash read into RAM, each with its reply check; and the verifier's checks
// of an image after its transfer and after its write.

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "support/boot_loader_session.hpp"
#include "support/expect_throw_msg.hpp"
#include "update/verifier.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAre;

namespace {

// The reply must name the requested region exactly; only the last CRC-32 counts.
TEST(RamCrc32, IsReadFromTheReplyForTheRequestedRegionOnly) {
    struct Row {
        const char* name;
        Bytes window;
        std::optional<std::uint32_t> crc;  // nothing: no CRC-32 found
    };
    const std::vector<Row> rows{
        {"Exact", "crc32 1000 BB8\r\ncrc32 for 00001000 ... 00001bb7 ==> 1a2b3c4d\r\n=> ",
         0x1a2b3c4d},
        {"OtherLetterCase", "CRC32 FOR 00001000 ... 00001BB7 ==> 1A2B3C4D\r\n", 0x1a2b3c4d},
        {"LastOfTwo",
         "crc32 for 00001000 ... 00001bb7 ==> 00000001\r\n=> \r\n"
         "crc32 for 00001000 ... 00001bb7 ==> fffffffe\r\n=> ",
         0xfffffffe},
        {"OtherStart", "crc32 for 00002000 ... 00001bb7 ==> 1a2b3c4d\r\n", std::nullopt},
        {"OtherEnd", "crc32 for 00001000 ... 00001bb8 ==> 1a2b3c4d\r\n", std::nullopt},
        {"StartWithoutLeadingZeros", "crc32 for 1000 ... 00001bb7 ==> 1a2b3c4d\r\n", std::nullopt},
        {"NoDots", "crc32 for 00001000 xxx 00001bb7 ==> 1a2b3c4d\r\n", std::nullopt},
        {"SevenDigits", "crc32 for 00001000 ... 00001bb7 ==> 1a2b3c4\r\n", std::nullopt},
        {"NotHex", "crc32 for 00001000 ... 00001bb7 ==> 1a2b3c4g\r\n", std::nullopt},
        {"EchoOnly", "crc32 1000 BB8\r\n", std::nullopt},
        {"Empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BootLoaderSession session;
        session.loader.faults.boot_loader.replies["crc32"] = row.window;
        if (row.crc) {
            EXPECT_EQ(session.conn.ram_crc32(0x1000, 0xBB8), *row.crc);
        } else {
            EXPECT_THROW_MSG(session.conn.ram_crc32(0x1000, 0xBB8), RuntimeError,
                             "Unknown CRC-32 of RAM: " + byte_literal(row.window));
        }
        EXPECT_THAT(session.loader.lines(), ElementsAre("crc32 1000 BB8"));
        EXPECT_THAT(output_texts(session.output),
                    ElementsAre("Using serial device /dev/ttyKELO", "Checking CRC-32..."));
        // A drain, then one window.
        EXPECT_GE(session.time.now, 2.0);
        EXPECT_LT(session.time.now, 3.0);
    }
}

// The command in upper-case hex; the reply's last address wraps to 32 bits.
TEST(RamCrc32, AsksInHexAndTakesTheAnswerForEveryRegion) {
    struct Row {
        std::uint64_t address;
        std::uint64_t size;
        const char* command;
        Bytes reply;  // given in place of the boot loader's own; empty: its own
    };
    const std::vector<Row> rows{
        {0x1000, 0xBB8, "crc32 1000 BB8", ""},
        {0x10000000, 0x800, "crc32 10000000 800", ""},
        {0x1000, 0x76FBBC, "crc32 1000 76FBBC", ""},
        {0x1000, 0, "crc32 1000 0", ""},
        {0, 0, "crc32 0 0", ""},
        // Beyond the instrument's 1 GiB of DRAM: the reply of a larger one.
        {0xFFFFF000, 0x2000, "crc32 FFFFF000 2000",
         fmt::format("crc32 for fffff000 ... 00000fff ==> {:08x}\r\n=> ",
                     crc32(Bytes(0x2000, '\0')))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        BootLoaderSession session;
        if (!row.reply.empty()) {
            session.loader.faults.boot_loader.replies[row.command] = row.reply;
        }
        // Nothing was loaded: the fake's RAM reads zeros.
        EXPECT_EQ(session.conn.ram_crc32(row.address, row.size), crc32(Bytes(row.size, '\0')));
        EXPECT_THAT(session.loader.lines(), ElementsAre(row.command));
    }
}

// Only the status word decides, and only OK in upper case; the last one counts.
TEST(ReadFlash, IsJudgedByTheLastStatusWordAfterItsFlashTime) {
    struct Row {
        const char* name;
        Bytes window;
        const char* message;  // empty: no failure
    };
    const std::vector<Row> rows{
        {"Ok",
         "sf read 1000 C00000 2625A0\r\ndevice 0 offset 0xc00000, size 0x2625a0\r\n"
         "SF: 2500000 bytes @ 0xc00000 Read: OK\r\n=> ",
         ""},
        {"OtherLetterCases", "sf: 2500000 BYTES @ 0XC00000 read: OK\r\n", ""},
        {"LastOfTwoIsOk", "SF: 1 bytes @ 0x0 Read: ERROR\r\nSF: 1 bytes @ 0x0 Read: OK\r\n", ""},
        {"Error", "SF: 2500000 bytes @ 0xc00000 Read: ERROR\r\n=> ", "Reading flash failed: "},
        {"LowerCaseOk", "SF: 2500000 bytes @ 0xc00000 Read: ok\r\n=> ", "Reading flash failed: "},
        {"LastOfTwoIsError", "SF: 1 bytes @ 0x0 Read: OK\r\nSF: 1 bytes @ 0x0 Read: ERROR\r\n",
         "Reading flash failed: "},
        {"WrittenInstead", "SF: 2500000 bytes @ 0xc00000 Written: OK\r\n",
         "Unknown status of read flash operation: "},
        {"EchoOnly", "sf read 1000 C00000 2625A0\r\n", "Unknown status of read flash operation: "},
        {"Empty", "", "Unknown status of read flash operation: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BootLoaderSession session;
        session.loader.faults.boot_loader.replies["sf read"] = row.window;
        const auto run = [&] { session.conn.read_flash(release_binaries()[0], 2500000); };
        if (std::string(row.message).empty()) {
            EXPECT_NO_THROW(run());
        } else {
            EXPECT_THROW_MSG(run(), RuntimeError, row.message + byte_literal(row.window));
        }
        EXPECT_THAT(session.loader.lines(), ElementsAre("sf read 1000 C00000 2625A0"));
        EXPECT_THAT(output_texts(session.output),
                    ElementsAre("Using serial device /dev/ttyKELO", "Reading Flash..."));
        // A drain, the wait of 2.5 s, one window.
        EXPECT_GE(session.time.now, 1 + 2.5 + 1);
        EXPECT_LT(session.time.now, 1 + 2.5 + 1 + 1);
    }
}

// The read puts the flash region, as the writes left it, at the image's RAM address.
TEST(ReadFlash, BringsTheFlashRegionIntoRamForItsCrc) {
    BootLoaderSession session;
    const Bytes image = sample_image(3000, 5);
    session.loader.put_flash(0xC00000, image);
    session.conn.read_flash(release_binaries()[0], image.size());
    EXPECT_EQ(session.conn.ram_crc32(0x1000, image.size()), crc32(image));
    // Past the written region the flash is erased.
    session.conn.read_flash(release_binaries()[0], image.size() + 4);
    EXPECT_EQ(session.conn.ram_crc32(0x1000, image.size() + 4), crc32(image + "\xff\xff\xff\xff"));
}

// One image through the verifier: the image's CRC-32 against the boot loader's.
struct VerifierCase {
    const char* name;
    std::function<void(FakeBootLoader&)> fault;
    // "{ram}", "{flash}" and "{image}": the CRC-32s of the damaged copy in
    // RAM, of the flash region, and of the image, in hex.
    std::string message;  // empty: the image is verified
    std::vector<std::string> lines;
};

void PrintTo(const VerifierCase& c, std::ostream* os) { *os << c.name; }

class VerifiedUpload : public ::testing::TestWithParam<VerifierCase> {};

TEST_P(VerifiedUpload, ChecksRamAfterTheTransferAndFlashAfterTheWrite) {
    const auto& c = GetParam();
    TempDir dir;
    const Bytes image = write_image(dir, "cpu0.bin", 3000);
    BootLoaderSession session;
    c.fault(session.loader);
    Verifier verifier(session.conn, {{"cpu0.bin", crc32(image)}});
    // The checks between the dialogue's steps, as a verified update runs them.
    const auto run = [&] {
        const Binary& app = release_binaries()[0];
        const std::uint64_t size = session.conn.transfer_app(app, dir.path().string());
        verifier.after_transfer(app, size);
        session.conn.program_app(app, size);
        verifier.after_write(app, size);
    };

    if (c.message.empty()) {
        run();
        auto texts = output_texts(session.output);
        texts.at(1).erase(texts[1].find(" (ETA"));
        EXPECT_THAT(texts, ElementsAre("Using serial device /dev/ttyKELO", "Transfering APU0...",
                                       "Checking CRC-32...", "Erasing Flash...", "Writing Flash...",
                                       "Reading Flash...", "Checking CRC-32...",
                                       fmt::format("Verified APU0 (CRC-32 {:08x})", crc32(image))));
    } else {
        // The load's middle byte inverted in RAM; in flash, the byte at each
        // 4 KiB keeps the lowest bit that should have been cleared.
        Bytes damaged = image;
        damaged[damaged.size() / 2] = static_cast<char>(~damaged[damaged.size() / 2]);
        Bytes kept = image;
        for (std::size_t i = 0; i < kept.size(); i += 4096) {
            const auto byte = static_cast<unsigned char>(kept[i]);
            kept[i] = static_cast<char>(byte | (~byte & (byte + 1)));
        }
        std::string message = c.message;
        for (const auto& [key, bytes] : std::map<std::string, Bytes>{
                 {"{ram}", damaged}, {"{flash}", kept}, {"{image}", image}}) {
            if (const auto at = message.find(key); at != std::string::npos) {
                message.replace(at, key.size(), fmt::format("{:08x}", crc32(bytes)));
            }
        }
        EXPECT_THROW_MSG(run(), RuntimeError, message);
    }
    EXPECT_EQ(session.loader.lines(), c.lines);
    // Nothing is sent after the last check.
    EXPECT_EQ(session.loader.wire().writes.back(), c.lines.back() + "\r\n");
}

const std::vector<std::string> upload_lines{
    "loadx 1000",
    "crc32 1000 BB8",
    "setenv apu0_addr 1000",
    "setenv apu0_off C00000",
    "setenv apu0_len BB8",
    "sf erase $apu0_off +$apu0_len",
    "sf write $apu0_addr $apu0_off $apu0_len",
    "sf read 1000 C00000 BB8",
    "crc32 1000 BB8",
};

std::vector<std::string> upload_lines_to(std::size_t count) {
    return {upload_lines.begin(), upload_lines.begin() + static_cast<long>(count)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifiedUpload,
    ::testing::Values(
        VerifierCase{"Intact", [](FakeBootLoader&) {}, "", upload_lines},
        VerifierCase{"DamagedInRam",
                     [](FakeBootLoader& b) { b.faults.boot_loader.corrupt_ram_after_loadx = 1; },
                     "The transfer of APU0 arrived damaged: RAM holds CRC-32 {ram}, the image "
                     "has {image}. Its flash region was not touched; run the update again.",
                     upload_lines_to(2)},
        VerifierCase{"FlashKeepsBits",
                     [](FakeBootLoader& b) { b.faults.boot_loader.stuck_flash_bits = true; },
                     "The flash region of APU0 holds something other than the image: CRC-32 "
                     "{flash}, the image has {image}. Run the update again; if it repeats, "
                     "contact service.",
                     upload_lines},
        VerifierCase{"NoCrcReply",
                     [](FakeBootLoader& b) { b.faults.boot_loader.replies["crc32"] = ""; },
                     "Unknown CRC-32 of RAM: b''", upload_lines_to(2)},
        VerifierCase{"ReadError",
                     [](FakeBootLoader& b) {
                         b.faults.boot_loader.replies["sf read"] =
                             "sf read 1000 C00000 BB8\r\nSF: 3000 bytes @ 0xc00000 Read: ERROR\r\n";
                     },
                     "Reading flash failed: b'sf read 1000 C00000 BB8\\r\\n"
                     "SF: 3000 bytes @ 0xc00000 Read: ERROR\\r\\n'",
                     upload_lines_to(8)},
        VerifierCase{"ReadStatusLate",
                     [](FakeBootLoader& b) {
                         b.faults.boot_loader.flash_delay = std::chrono::milliseconds(500);
                     },
                     "", upload_lines}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace kelo2
