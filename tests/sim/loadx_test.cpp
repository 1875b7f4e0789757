// The simulated boot loader's XMODEM receiver, loadx, and its faults.

#include "sim/sim_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// --- checksums ---------------------------------------------------------

TEST(SimChecksum, MatchesThePublishedCheckValues) {
    // Both functions are checked on their own first, as a mistake shared by the sending and
    // receiving side would not show in a transfer.
    EXPECT_EQ(crc16_xmodem("123456789"), 0x31C3);
    EXPECT_EQ(crc16_xmodem(""), 0);
    // The digits add up to 477, more than a byte holds, so the sum has to wrap round to 221.
    EXPECT_EQ(sum8("123456789"),
              (0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39) % 256);
}

// --- loadx ---------------------------------------------------------------

TEST(SimLoadx, ReceivesCrcBlocksIntoRam) {
    Bench b;
    b.to_console();
    // The LF arrives when the receiver is already waiting for a block, and is ignored there.
    b.type("loadx 1000\r\n");
    EXPECT_EQ(
        b.output(),
        "loadx 1000\r\n## Ready for binary (xmodem) download to 0x00001000 at 115200 bps...\r\nC");
    const std::string image = sample_image(1096, 1);
    b.type(block(1, image.substr(0, 1024)));
    EXPECT_EQ(b.output(), std::string(1, ack));
    // The remaining 72 bytes are filled up to a whole block.
    b.type(block(2, filled(image.substr(1024))));
    EXPECT_EQ(b.output(), std::string(1, ack));
    b.type(std::string(1, eot));
    // EOT is answered with two ACKs. The size is 1096 and not 2048 because the fill is cut off
    // again; filesize gets the same number as bare hex, 448.
    EXPECT_EQ(b.output(), std::string(2, ack) +
                              "## Total Size      = 0x00000448 = 1096 Bytes\r\n"
                              "## Start Addr      = 0x00001000\r\n=> ");
    EXPECT_EQ(b.instrument.ram().read(0x1000, 1096), image);
    EXPECT_EQ(b.command("printenv filesize"), "printenv filesize\r\nfilesize=448\r\n=> ");
}

TEST(SimLoadx, AsksAgainAfterEachFourSecondsOfSilenceThenGivesUp) {
    Bench b;
    b.to_console();
    // This reply already contains the first C, so the waits below are for the further requests.
    b.command("loadx 10000000");
    b.wait(3900ms);
    EXPECT_EQ(b.output(), "");
    b.wait(100ms);
    EXPECT_EQ(b.output(), "C");
    b.wait(4s);
    EXPECT_EQ(b.output(), "C");
    // Requests have gone out at 0, 4 and 8 s. Seven more follow from 12 to 36 s, and at 40 s the
    // receiver gives up instead of asking again.
    b.wait(32s);
    EXPECT_EQ(b.output(), std::string(7, 'C') +
                              "Timed out\r\n## Total Size      = 0x00000000 = 0 Bytes\r\n"
                              "## Start Addr      = 0x10000000\r\n=> ");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::console);
}

TEST(SimLoadx, NoiseDoesNotKeepAnIdleTransferAlive) {
    Bench b;
    b.to_console();
    b.command("loadx 1000");
    // 19 rounds of 2 s come to 38 s, just short of the 40 s limit. If stray bytes restarted the
    // count, the transfer would outlive the wait after the loop.
    for (int i = 0; i < 19; ++i) {
        b.type("syst:rest\r\n");
        b.wait(2s);
    }
    EXPECT_EQ(b.output().find("Timed out"), std::string::npos);
    b.wait(2s);
    EXPECT_TRUE(
        b.output().ends_with("Timed out\r\n## Total Size      = 0x00000000 = 0 Bytes\r\n"
                             "## Start Addr      = 0x00001000\r\n=> "));
    // The noise was used up by the receiver: nothing of it is left in the console's line to spoil
    // this command.
    EXPECT_EQ(b.command("printenv tavrin_ver"), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimLoadx, SumModeAsksWithNakAndTakesSumBlocks) {
    XmodemFaults xmodem;
    xmodem.nak_mode = true;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    EXPECT_TRUE(b.command("loadx 1000").ends_with(std::string(1, nak)));
    const std::string data = sample_image(1024, 1);
    b.type(block(1, data, /*crc=*/true));  // one byte too long for sum mode: damaged
    // In sum mode a damaged block is answered with NAK, where CRC mode sends a C.
    EXPECT_EQ(b.output(), std::string(1, nak));
    // The number is still 1, since the damaged block was not counted.
    b.type(block(1, data, /*crc=*/false));
    EXPECT_EQ(b.output(), std::string(1, ack));
    b.type(std::string(1, eot));
    EXPECT_NE(b.output().find("= 1024 Bytes"), std::string::npos);
    EXPECT_EQ(b.instrument.ram().read(0x1000, 1024), data);
}

TEST(SimLoadx, TakesShortSohBlocksToo) {
    Bench b;
    b.to_console();
    b.command("loadx 2000");
    // The long block has to land 128 bytes in, so its place must follow from the bytes received so
    // far and not from its number times a fixed size.
    const std::string data = sample_image(128 + 1024, 1);
    b.type(block(1, data.substr(0, 128)));
    b.type(block(2, data.substr(128)));
    b.type(std::string(1, eot));
    // One ACK for each of the two blocks and two for the EOT.
    EXPECT_EQ(b.output().substr(0, 4), std::string(4, ack));
    EXPECT_EQ(b.instrument.ram().read(0x2000, data.size()), data);
}

TEST(SimLoadx, AnswersBadBlocksWithARequestAndRepeatsWithAck) {
    const std::string one = sample_image(1024, 1), two = sample_image(1024, 2);
    std::string bad_crc = block(1, one);
    bad_crc.back() ^= 1;
    struct Case {
        std::string name;
        std::vector<std::string> sent;
        std::string replies;
    };
    const std::vector<Case> cases = {
        {"bad CRC", {bad_crc, block(1, one), block(2, two)}, "C\x06\x06"},
        {"out of order",
         {block(1, one), block(3, two), block(2, two)},
         "\x06"
         "C\x06"},
        {"repeat", {block(1, one), block(1, one), block(2, two)}, "\x06\x06\x06"},
        {"noise between blocks", {"\n\r\x7f", block(1, one), "z", block(2, two)}, "\x06\x06"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        b.command("loadx 1000");
        for (const std::string& s : c.sent) b.type(s);
        EXPECT_EQ(b.output(), c.replies) << c.name;
        b.type(std::string(1, eot));
        EXPECT_NE(b.output().find("= 2048 Bytes"), std::string::npos) << c.name;
        EXPECT_EQ(b.instrument.ram().read(0x1000, 2048), one + two) << c.name;
    }
}

// The boot loader's receiver throws input away until the line has been
// silent for 2 s, and asks 250 ms later: after a block whose number and
// complement do not match, and once the line between blocks has been silent
// for 2 s. What comes meanwhile, CANs too, is lost and makes it wait longer.
TEST(SimLoadx, ThrowsInputAwayUntilTwoSecondsOfSilenceThenAsks) {
    const std::string one = sample_image(1024, 1);
    std::string bad_complement = block(1, one);
    bad_complement[2] = 0;
    const std::string cancels(3, can);
    struct Case {
        std::string name;
        std::function<void(Bench&)> start;  // what sets the receiver throwing input away
    };
    const std::vector<Case> cases = {
        {"after a bad complement", [&](Bench& b) { b.type(bad_complement); }},
        {"after two seconds between blocks",
         [&](Bench& b) {
             b.type(block(1, one));
             EXPECT_EQ(b.output(), std::string(1, ack));
             b.wait(2s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.to_console();
        b.command("loadx 1000");
        c.start(b);
        for (int i = 0; i < 3; ++i) {  // lost, each one second after the last
            b.type(i == 0 ? cancels : block(2, one));
            b.wait(1s);
        }
        b.wait(1249ms);
        EXPECT_EQ(b.output(), "");
        b.wait(1ms);
        EXPECT_EQ(b.output(), "C");
        b.type(cancels);
        EXPECT_NE(b.output().find("Cancelled"), std::string::npos) << b.output();
    }
}

TEST(SimLoadx, AStalledBlockIsDroppedAfterASecond) {
    Bench b;
    b.to_console();
    b.command("loadx 1000");
    const std::string whole = block(1, sample_image(1024, 1));
    // The block breaks off here. One second without a further byte makes the receiver drop what it
    // has and ask again.
    b.type(whole.substr(0, 500));
    b.wait(999ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(b.output(), "C");
    // The whole block is sent from its start. If the 500 bytes were still held, it would be taken
    // for their continuation and fail.
    b.type(whole);
    EXPECT_EQ(b.output(), std::string(1, ack));
}

TEST(SimLoadx, TrailingFillIsDroppedOnlyAfterThreeFillBytes) {
    struct Case {
        std::string last_block_data;
        std::string kept;
    };
    const std::string head = sample_image(100, 1);
    // One or two fill bytes at the end count as data, three or more are cut off. So 1022 bytes and
    // two fills stay whole, while 1021 and three lose the fills. Data that itself ends in fill
    // bytes loses them too once padding follows, and a block of nothing but fill leaves 0 bytes.
    const std::vector<Case> cases = {
        {filled(head), head},
        {head + "\x1A\x1A" + std::string(922, 'a'), head + "\x1A\x1A" + std::string(922, 'a')},
        {filled(head + "\x1A\x1A", 1024), head},
        {std::string(1022, 'b') + "\x1A\x1A", std::string(1022, 'b') + "\x1A\x1A"},
        {filled(std::string(1021, 'b')), std::string(1021, 'b')},
        {std::string(1024, '\x1A'), ""},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        b.command("loadx 1000");
        b.type(block(1, c.last_block_data));
        b.type(std::string(1, eot));
        const Bytes reply = b.output();
        EXPECT_NE(reply.find(fmt::format("= {} Bytes", c.kept.size())), std::string::npos) << reply;
        EXPECT_EQ(b.instrument.ram().read(0x1000, c.kept.size()), c.kept);
    }
}

TEST(SimLoadx, AFillEndedBlockInTheMiddleShiftsWhatFollows) {
    // The real boot loader trims every block, not just the last: an image
    // with such a block arrives shorter, its later bytes moved up.
    Bench b;
    b.to_console();
    const std::string first = std::string(1000, 'a') + std::string(24, '\x1A');
    const std::string second = sample_image(1024, 1);
    b.load(0x1000, first + second);
    // The first block shrinks to 1000 bytes and the second follows directly, at 0x1000 + 1000,
    // which gives 2024 bytes instead of 2048.
    EXPECT_EQ(b.instrument.ram().read(0x1000, 2024), std::string(1000, 'a') + second);
}

TEST(SimLoadx, TwoCansCancelAndTheLfAfterLoadxIsIgnored) {
    Bench b;
    b.to_console();
    b.type("loadx 1000\r\n");
    // Discards the echo and the first request, so that the next output begins with the ACK.
    b.output();
    b.type(block(1, sample_image(1024, 1)));
    // Cancelling does not undo what has arrived: the block before it is still counted in the
    // total.
    b.type(std::string(2, can));
    EXPECT_EQ(b.output(), std::string(1, ack) +
                              "Cancelled\r\n## Total Size      = 0x00000400 = 1024 Bytes\r\n"
                              "## Start Addr      = 0x00001000\r\n=> ");
    EXPECT_EQ(b.command("printenv tavrin_ver"), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimLoadx, RefusesAnAddressOutsideRam) {
    Bench b;
    b.to_console();
    // 1024 MiB is 0x40000000, the first address past RAM. The refusal comes before any request for
    // data, so no C appears.
    EXPECT_EQ(b.command("loadx 40000000"),
              "loadx 40000000\r\n## Error: 0x40000000 lies outside DRAM (1024 MiB)\r\n=> ");
}

TEST(SimLoadxFaults, NakBlockRefusesThatBlockTheGivenTimes) {
    XmodemFaults xmodem;
    xmodem.refuse_block = 2;
    xmodem.refuse_count = 3;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    b.command("loadx 1000");
    const std::string one = sample_image(1024, 1), two = sample_image(1024, 2);
    b.type(block(1, one));
    // Three refusals and one acceptance take four sends. The fault answers an intact block with
    // NAK, 0x15, even in CRC mode.
    for (int i = 0; i < 4; ++i) b.type(block(2, two));
    EXPECT_EQ(b.output(), "\x06\x15\x15\x15\x06");
    b.type(std::string(1, eot));
    b.output();
    EXPECT_EQ(b.instrument.ram().read(0x1000, 2048), one + two);
}

TEST(SimLoadxFaults, LateAckHoldsTheAckAndTheInputBehindIt) {
    XmodemFaults xmodem;
    xmodem.late_ack_block = 1;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    b.command("loadx 1000");
    const std::string one = sample_image(1024, 1);
    b.type(block(1, one));
    b.wait(1s);
    EXPECT_EQ(b.output(), "");
    b.type(block(1, one));  // the sender gave up waiting and sent it again
    // Together with the 1 s before, the ACK is due 1.5 s after the block. The repeat that came in
    // between does not restart that time.
    b.wait(499ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(b.output(), "\x06\x06");  // the late ACK, then the repeat's
}

TEST(SimLoadxFaults, CanCancelsInPlaceOfTheSecondRequest) {
    XmodemFaults xmodem;
    xmodem.cancel = true;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    EXPECT_TRUE(b.command("loadx 1000").ends_with("C"));
    // The first request was still an ordinary C. After four seconds of silence the second is due,
    // and the cancellation comes in its place.
    b.wait(4s);
    const Bytes reply = b.output();
    EXPECT_TRUE(reply.starts_with(std::string(2, can) + "Cancelled\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("=> "));
}

TEST(SimLoadxFaults, CorruptRamChangesOneByteAfterTheNthCompletedTransferOnly) {
    InstrumentFaults faults;
    faults.boot_loader.corrupt_ram_after_loadx = 2;
    Bench b(faults);
    b.to_console();
    const std::string image = sample_image(3000, 6);
    const std::string crc_line = fmt::format(
        "crc32 1000 BB8\r\ncrc32 for 00001000 ... 00001bb7 ==> {:08x}\r\n=> ", crc32(image));

    b.load(0x1000, image);  // the first
    EXPECT_EQ(b.instrument.ram().read(0x1000, image.size()), image);
    EXPECT_EQ(b.run("crc32 1000 BB8"), crc_line);

    b.command("loadx 1000");  // cancelled: no completed transfer
    b.type(std::string(2, can));
    b.output();
    EXPECT_EQ(b.run("crc32 1000 BB8"), crc_line);

    b.command("loadx 1000");  // the second, damaged in RAM though it reports success
    for (std::size_t at = 0, n = 1; at < image.size(); at += 1024, ++n)
        b.type(block(static_cast<unsigned>(n), filled(image.substr(at, 1024))));
    b.type(std::string(1, eot));
    EXPECT_EQ(b.output(), std::string(3 + 2, ack) +  // the blocks', then EOT's
                              "## Total Size      = 0x00000bb8 = 3000 Bytes\r\n"
                              "## Start Addr      = 0x00001000\r\n=> ");
    std::string damaged = image;
    damaged[1500] = static_cast<char>(~damaged[1500]);
    EXPECT_EQ(b.instrument.ram().read(0x1000, image.size()), damaged);
    EXPECT_NE(b.run("crc32 1000 BB8"), crc_line);
    EXPECT_EQ(b.command("printenv filesize"), "printenv filesize\r\nfilesize=bb8\r\n=> ");

    b.load(0x1000, image);  // the third
    EXPECT_EQ(b.instrument.ram().read(0x1000, image.size()), image);
    EXPECT_EQ(b.run("crc32 1000 BB8"), crc_line);
}

TEST(SimLoadxFaults, CorruptRamCountsTheTransfersOfEachBoot) {
    InstrumentFaults faults;
    faults.boot_loader.corrupt_ram_after_loadx = 1;
    Bench b(faults);
    b.to_console();
    const std::string image = sample_image(2048, 7);
    std::string damaged = image;
    // Half of 2048, the same rule as for the 3000 bytes above.
    damaged[1024] = static_cast<char>(~damaged[1024]);
    // Both rounds must go alike, first load damaged and second intact. If the count ran on across
    // the reset, the second round would have no damage.
    for (int boot = 0; boot < 2; ++boot) {
        b.load(0x10000000, image);
        EXPECT_EQ(b.instrument.ram().read(0x10000000, image.size()), damaged) << boot;
        b.load(0x10000000, image);
        EXPECT_EQ(b.instrument.ram().read(0x10000000, image.size()), image) << boot;
        // The way back to the console after a restart: stop is typed twice with time to pass in
        // between, the second time without a line end.
        b.command("reset");
        b.wait(400ms);
        b.type("stop\r\n");
        b.wait(1s);
        b.type("stop");
        b.output();
        // Outside the console the loads of the next round could not work, so the test ends here if
        // it was not reached.
        ASSERT_EQ(b.instrument.stage(), Instrument::Stage::console);
    }
}

}  // namespace

}  // namespace kelo2sim
