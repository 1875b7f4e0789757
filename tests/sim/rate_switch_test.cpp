// loadx ADDR BAUD: the console switches its UART to BAUD for the transfer
// with U-Boot's dialogue, and back afterwards. Here the test's reading of
// the output stands for the line: the console's output has left once taken.

#include "sim/sim_bench.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

constexpr char esc = 0x1B;
// Each pair holds the rate asked for and the one the UART's clock makes of it: 100 MHz / 109 gives
// 917431 for 921600, and 100 MHz / 33 gives 3030303 for 3000000.
const UartSpeed at_console{921600, 917431};
const UartSpeed at_3000000{3000000, 3030303};

// Each pause is checked from both sides, with 49 ms in which nothing may change and then the 1 ms
// that completes it. A wait added or moved between these steps shifts the later bounds.
TEST(SimLoadxRateSwitch, WalksThroughUBootsDialogueStepByStep) {
    std::vector<std::string> log;
    Bench b({}, default_environment(), {}, default_uart_clock,
            [&log](std::string_view line) { log.emplace_back(line); });
    b.to_console();
    // The line ends in CR alone, so no LF is left over for the dialogue. command() also takes the
    // output, which lets the switch happen as soon as its 50 ms are over.
    EXPECT_EQ(b.command("loadx 1000 3000000"),
              "loadx 1000 3000000\r\n## Switch baudrate to 3000000 bps and press ENTER ...\r\n");
    b.wait(49ms);
    EXPECT_EQ(b.instrument.uart(), at_console);
    b.wait(1ms);  // 50 ms, the output emptied: the new rate
    EXPECT_EQ(b.instrument.uart(), at_3000000);
    b.wait(49ms);
    b.type("x\n");  // in the receive FIFO while the console pauses
    b.wait(1ms);
    // None of these bytes is a CR, so the console drops them and stays silent. The ESC is among
    // them because it ends the dialogue only on the way back.
    b.type(std::string("C") + ack + esc);
    EXPECT_EQ(b.output(), "");  // read at the new rate and dropped

    b.type("\r");
    EXPECT_EQ(b.output(),
              "## Ready for binary (xmodem) download to 0x00001000 at 3000000 bps...\r\nC");
    const std::string image = sample_image(1024, 3);
    b.type(block(1, image));
    EXPECT_EQ(b.output(), std::string(1, ack));
    b.type(std::string(1, eot));
    // The block's own ACK was taken above, so both ACKs here answer the EOT. The 1024 bytes fill
    // one block exactly and give a size of 0x400.
    EXPECT_EQ(b.output(), std::string(2, ack) +
                              "## Total Size      = 0x00000400 = 1024 Bytes\r\n"
                              "## Start Addr      = 0x00001000\r\n"
                              "## Switch baudrate to 921600 bps and press ESC ...\r\n");
    EXPECT_EQ(b.instrument.ram().read(0x1000, 1024), image);

    // The way back mirrors the way there: 50 ms until the rate changes, then a pause of another 50
    // ms before the console looks for its key.
    b.wait(49ms);
    EXPECT_EQ(b.instrument.uart(), at_3000000);
    b.wait(1ms);
    EXPECT_EQ(b.instrument.uart(), at_console);
    b.wait(50ms);
    // CR, the key that started the transfer, no longer counts here. Only ESC brings the prompt
    // back.
    b.type("\r\rq");
    EXPECT_EQ(b.output(), "");
    b.type(std::string(1, esc));
    EXPECT_EQ(b.output(), "=> ");
    EXPECT_EQ(b.command("printenv filesize"), "printenv filesize\r\nfilesize=400\r\n=> ");
    // The lines from before the console are left out, and the rest is compared whole, so an
    // additional line fails the test as much as a missing one. Without the console line the range
    // is empty and the comparison fails.
    const auto console = std::find(log.begin(), log.end(), "U-Boot: console");
    EXPECT_EQ(std::vector<std::string>(console, log.end()),
              (std::vector<std::string>{
                  "U-Boot: console",
                  "console: loadx 1000 3000000",
                  "console: UART at 3030303 bps for 3000000 (1.0 % off)",
                  "loadx: 1024 bytes at 0x00001000",
                  "console: UART at 917431 bps for 921600 (0.5 % off)",
                  "console: printenv filesize",
              }))
        << fmt::format("{}", fmt::join(log, "\n"));
}

// Two conditions must hold for the switch: its 50 ms have passed and the output has been taken.
// Here the time is up long before the output is read.
TEST(SimLoadxRateSwitch, SwitchesOnlyOnceItsOutputHasLeft) {
    Bench b;
    b.to_console();
    b.type("loadx 1000 3000000\r");
    b.wait(1s);
    EXPECT_EQ(b.instrument.uart(), at_console);  // the switch line was never taken
    EXPECT_TRUE(b.output().ends_with("ENTER ...\r\n"));
    // No time passes, but wait() still calls advance() once, and that is where the console finds
    // its output gone and switches.
    b.wait(0ms);
    EXPECT_EQ(b.instrument.uart(), at_3000000);
    // The pause counts from the switch just made, so the CR gets no answer for 49 ms and is read
    // at 50 ms.
    b.type("\r");  // kept in the receive FIFO until the pause ends
    b.wait(49ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_TRUE(b.output().ends_with("at 3000000 bps...\r\nC"));
}

// The rate is read from the leading decimal digits and what follows them is ignored: 0x5 gives 0,
// 921600bps gives the console's own rate, and 0460800 gives 460800 because a leading zero does not
// make it octal.
TEST(SimLoadxRateSwitch, ARateThatIsNoneOrTheConsolesOwnSwitchesNothing) {
    struct Case {
        std::string command;
        std::string switch_line;  // empty: a plain loadx
    };
    const std::vector<Case> cases = {
        {"loadx 1000 921600", ""},
        {"loadx 1000 0", ""},
        {"loadx 1000 fast", ""},
        {"loadx 1000 0x5", ""},
        {"loadx 1000 921600bps", ""},
        {"loadx 1000 115200", "## Switch baudrate to 115200 bps and press ENTER ...\r\n"},
        {"loadx 1000 3000000x", "## Switch baudrate to 3000000 bps and press ENTER ...\r\n"},
        {"loadx 1000 0460800", "## Switch baudrate to 460800 bps and press ENTER ...\r\n"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        const std::string echo = c.command + "\r\n";
        if (c.switch_line.empty()) {
            // A plain loadx starts at once and asks for its first block with C. Its text says
            // 115200 bps even where the command names 921600.
            EXPECT_EQ(b.command(c.command),
                      echo +
                          "## Ready for binary (xmodem) download to 0x00001000 at 115200 "
                          "bps...\r\nC")
                << c.command;
        } else {
            EXPECT_EQ(b.command(c.command), echo + c.switch_line) << c.command;
            // 50 ms for the switch and 50 ms for the pause, so the console is waiting for its CR
            // afterwards.
            b.wait(100ms);
            EXPECT_NE(b.instrument.uart(), at_console) << c.command;
        }
        b.wait(200ms);
        b.output();
        b.type(std::string(2, can));  // ends a transfer; dropped while the console waits for CR
        b.wait(100ms);
        // The prompt tells the two states apart: the cancelled plain loadx has returned to it,
        // while a switched one must still be waiting.
        EXPECT_EQ(b.output().ends_with("=> "), c.switch_line.empty()) << c.command;
    }
}

TEST(SimLoadxRateSwitch, StrayCrsBeforeTheFirstBlockAreIgnored) {
    Bench b;
    b.to_console();
    b.command("loadx 1000 3000000");
    b.wait(100ms);
    b.type("\r\r");  // the second CR reaches the XMODEM receiver
    EXPECT_TRUE(b.output().ends_with("bps...\r\nC"));
    // The receiver gives no NAK for a stray CR, so a host that repeats its ENTER does not disturb
    // the count of blocks.
    b.type("\r\r");
    EXPECT_EQ(b.output(), "");
    const std::string image = sample_image(1024, 4);
    b.type(block(1, image));
    EXPECT_EQ(b.output(), std::string(1, ack));
    b.type(std::string(1, eot));
    b.output();
    EXPECT_EQ(b.instrument.ram().read(0x1000, 1024), image);
}

// The commands after the semicolon are held back until the ESC, so their output comes at the
// console's rate, where the host can read it.
TEST(SimLoadxRateSwitch, AnAbortedTransferSwitchesBackTooAndRunsTheRestOfTheLine) {
    Bench b;
    b.to_console();
    b.command("loadx 1000 3000000; printenv tavrin_ver");
    b.wait(100ms);
    b.type("\r");
    b.output();
    // Two CANs in a row cancel the transfer. No block came before them, hence the size of 0.
    b.type(std::string(2, can));
    EXPECT_EQ(b.output(),
              "Cancelled\r\n## Total Size      = 0x00000000 = 0 Bytes\r\n"
              "## Start Addr      = 0x00001000\r\n"
              "## Switch baudrate to 921600 bps and press ESC ...\r\n");
    b.wait(100ms);
    EXPECT_EQ(b.instrument.uart(), at_console);
    b.type(std::string(1, esc));
    EXPECT_EQ(b.output(), "tavrin_ver=1.4.2\r\n=> ");
}

}  // namespace

}  // namespace kelo2sim
