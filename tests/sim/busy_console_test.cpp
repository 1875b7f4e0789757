// The simulated boot loader while its flash works: how long erasing,
// writing, reading and saving take, the console that reads nothing
// meanwhile, its receive FIFO, and the repeat that keeps it busy again.

#include "sim/sim_bench.hpp"

#include "boot_loader.hpp"
#include "ram.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// --- how long the flash takes --------------------------------------------

TEST(SimFlashTime, EachFlashCommandsStatusComesAtLengthOverRateRoundedUp) {
    // rate is in bytes a second, and duration runs from the CR to the status, rounded up to whole
    // milliseconds. at_start and at_end split the output at the wait.
    struct Case {
        std::uint64_t rate;
        std::string line;
        Millis duration;
        std::string at_start;  // after the echo
        std::string at_end;
    };
    // Lengths on the command line are hexadecimal, and a + before the erase length rounds it up to
    // whole 64 KiB sectors: 108048 is 1081416 bytes, which need 17 sectors, 1114112 bytes.
    const std::vector<Case> cases = {
        // 1114112 bytes, the rounded length: 1114.112 ms.
        {1'000'000, "sf erase C00000 +108048", 1115ms, "",
         "SF: 1114112 bytes @ 0xc00000 Erased: OK\r\n=> "},
        // 1081416 bytes: 1081.416 ms.
        {1'000'000, "sf write 1000 C00000 108048", 1082ms,
         "device 0 offset 0xc00000, size 0x108048\r\n",
         "SF: 1081416 bytes @ 0xc00000 Written: OK\r\n=> "},
        // 1000 bytes: exactly 1 ms, nothing to round.
        {1'000'000, "sf read 2000 C00000 3E8", 1ms, "device 0 offset 0xc00000, size 0x3e8\r\n",
         "SF: 1000 bytes @ 0xc00000 Read: OK\r\n=> "},
        // One byte: 1 us, still a whole millisecond.
        {1'000'000, "sf write 1000 C00000 1", 1ms, "device 0 offset 0xc00000, size 0x1\r\n",
         "SF: 1 bytes @ 0xc00000 Written: OK\r\n=> "},
        // 65536 bytes at 3000 bytes a second: 21845.33 ms.
        {3000, "sf erase 0 10000", 21846ms, "", "SF: 65536 bytes @ 0 Erased: OK\r\n=> "},
        // 2500 seconds exactly.
        {1, "sf read 2000 0 9C4", 2'500'000ms, "device 0 offset 0x0, size 0x9c4\r\n",
         "SF: 2500 bytes @ 0 Read: OK\r\n=> "},
    };
    for (const Case& c : cases) {
        Bench b({}, default_environment(), FlashSpeed{c.rate});
        b.to_console();
        b.run("sf probe");
        // A CR alone ends the line, since the LF of CR LF would repeat the flash command.
        b.type(c.line + "\r");
        EXPECT_EQ(b.output(), c.line + "\r\n" + c.at_start) << c.line;
        // Silence one millisecond before the end and the status one later pin the duration
        // exactly.
        b.wait(c.duration - 1ms);
        EXPECT_EQ(b.output(), "") << c.line;
        b.wait(1ms);
        EXPECT_EQ(b.output(), c.at_end) << c.line;
        EXPECT_EQ(b.instrument.deadline(), std::nullopt) << c.line;
    }
}

// With a read rate of its own, sf read takes that; sf write keeps the flash's.
TEST(SimFlashTime, AReadRateOfItsOwnTimesTheReadsAlone) {
    const std::vector<std::pair<std::string, Millis>> cases = {
        {"sf read 2000 C00000 108048", 109ms},    // 1081416 bytes at 10 MB/s: 108.14 ms
        {"sf write 2000 C00000 108048", 1082ms},  // at 1 MB/s, as without it
    };
    for (const auto& [line, duration] : cases) {
        Bench b({}, default_environment(), FlashSpeed{1'000'000, 10'000'000});
        b.to_console();
        b.run("sf probe");
        b.type(line + "\r");
        b.output();
        b.wait(duration - 1ms);
        EXPECT_EQ(b.output(), "") << line;
        b.wait(1ms);
        EXPECT_NE(b.output().find(": OK\r\n=> "), std::string::npos) << line;
    }
}

TEST(SimFlashTime, TheFlashChangesWhenItsStatusComes) {
    Bench b;
    b.to_console();
    b.run("sf probe");
    // Set straight in the simulated flash, past the console; 0x12 differs from the 0xFF of an
    // erased byte, so the change can be seen.
    b.flash.write(0x400000, "\x12");
    b.command("sf erase 400000 +1");
    b.wait(65ms);
    // The erase of one sector takes 65.536 ms, rounded up to 66, and at 65 the old byte must still
    // be there: the work is done at its end, not at its start.
    EXPECT_EQ(b.flash.read(0x400000, 1), "\x12");
    b.wait(1ms);
    EXPECT_EQ(b.output(), "SF: 65536 bytes @ 0x400000 Erased: OK\r\n=> ");
    EXPECT_EQ(b.flash.read(0x400000, 1), "\xFF");
}

TEST(SimFlashTime, SaveenvTakesTheSectorsEraseAndWriteOnTopOfTheSlowSaveenvFault) {
    // fault is the delay of the slow saveenv fault, which is added to the flash's own time for one
    // sector erased and one written.
    struct Case {
        std::uint64_t rate;
        Millis fault;
        Millis duration;
    };
    const std::vector<Case> cases = {
        {1'000'000, 0ms, 132ms},      // 2 x 65536 bytes: 131.072 ms
        {1'000'000, 2500ms, 2632ms},  // the fault's delay on top
        {65536, 0ms, 2000ms},         // exactly two seconds
        {0, 2500ms, 2500ms},          // an instant flash leaves the fault alone
    };
    for (const Case& c : cases) {
        InstrumentFaults faults;
        faults.boot_loader.saveenv_delay = c.fault;
        Bench b(faults, default_environment(), FlashSpeed{c.rate});
        b.to_console();
        b.command("setenv x 1");
        EXPECT_EQ(b.command("saveenv"),
                  "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...");
        b.wait(c.duration - 1ms);
        EXPECT_EQ(b.output(), "") << c.duration.count();
        // The file keeps the old environment until the save ends, so x is missing one millisecond
        // before.
        EXPECT_FALSE(read_environment_file(b.dir / "env.txt").get("x"));
        b.wait(1ms);
        EXPECT_EQ(b.output(), "Writing to SPI flash...done\r\nOK\r\n=> ") << c.duration.count();
        EXPECT_EQ(read_environment_file(b.dir / "env.txt").get("x"), "1");
    }
}

TEST(SimFlashTime, AtRateZeroTheFlashAndSaveenvWorkAtOnce) {
    // Rate 0 means a flash that takes no time, not one that never finishes, so each status comes
    // with the echo and no wait is needed.
    Bench b({}, default_environment(), FlashSpeed{0});
    b.to_console();
    b.command("sf probe");
    EXPECT_EQ(b.command("sf erase C00000 +108048"),
              "sf erase C00000 +108048\r\nSF: 1114112 bytes @ 0xc00000 Erased: OK\r\n=> ");
    EXPECT_EQ(b.command("sf write 1000 C00000 108048"),
              "sf write 1000 C00000 108048\r\ndevice 0 offset 0xc00000, size 0x108048\r\n"
              "SF: 1081416 bytes @ 0xc00000 Written: OK\r\n=> ");
    EXPECT_EQ(b.command("sf read 2000 C00000 108048"),
              "sf read 2000 C00000 108048\r\ndevice 0 offset 0xc00000, size 0x108048\r\n"
              "SF: 1081416 bytes @ 0xc00000 Read: OK\r\n=> ");
    EXPECT_EQ(b.command("saveenv"),
              "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...Writing to SPI "
              "flash...done\r\nOK\r\n=> ");
    EXPECT_EQ(b.instrument.deadline(), std::nullopt);
}

TEST(SimFlashTime, RefusedArgumentsAnswerAtOnce) {
    Bench b;
    b.to_console();
    b.command("sf probe");
    // Refused in turn: a length without + that isn't whole sectors; an erase to 0x1010000 and a
    // write to 0x1001000, past the 16 MiB end at 0x1000000; a read whose second byte would go to
    // RAM address 0x40000000; and missing arguments.
    for (const std::string line :
         {"sf erase 400000 1000", "sf erase FF0000 +20000", "sf write 1000 FFF000 2000",
          "sf read 3FFFFFFF 0 2", "sf write 1000"}) {
        EXPECT_TRUE(b.command(line).ends_with("\r\n=> ")) << line;
        EXPECT_EQ(b.instrument.deadline(), std::nullopt) << line;
    }
}

// --- the console while it is busy ----------------------------------------

TEST(SimBusyConsole, ALineSentDuringAnEraseIsEchoedAndRunAfterIt) {
    Bench b;
    b.to_console();
    b.run("sf probe");
    b.command("sf erase 0 +10000");  // 65536 bytes: 66 ms
    b.wait(10ms);
    // These 20 bytes fit in the FIFO, where they wait until the erase ends at 66 ms; 10 + 55 + 1
    // brings the test there.
    b.type("printenv tavrin_ver\r");
    EXPECT_EQ(b.output(), "");  // not even its echo
    b.wait(55ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(
        b.output(),
        "SF: 65536 bytes @ 0 Erased: OK\r\n=> printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimBusyConsole, CommandsAfterABusyOneOnTheSameLineWaitForIt) {
    Bench b;
    b.to_console();
    b.run("sf probe");
    b.type("sf erase 0 +10000; printenv tavrin_ver\r");
    // The prompt belongs to the whole line, so none appears between the two commands.
    EXPECT_EQ(b.output(), "sf erase 0 +10000; printenv tavrin_ver\r\n");
    b.wait(65ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(b.output(), "SF: 65536 bytes @ 0 Erased: OK\r\ntavrin_ver=1.4.2\r\n=> ");
}

// What makes an update whose lines end with CR LF fail: the LF repeats the
// write, and the next command waits until the flash has written it again.
TEST(SimBusyConsole, TheLfOfCrLfRepeatsAWriteAndKeepsTheConsoleBusyAgain) {
    Bench b;
    b.to_console();
    b.run("sf probe");
    const std::string status = "SF: 100000 bytes @ 0xc00000 Written: OK\r\n=> ";
    const std::string device = "device 0 offset 0xc00000, size 0x186a0\r\n";
    b.type("sf write 1000 C00000 186A0\r\n");  // 100000 bytes: 100 ms
    EXPECT_EQ(b.output(), "sf write 1000 C00000 186A0\r\n" + device);
    // The first write ends here, and the waiting LF is read at once as an empty line, which starts
    // the second write.
    b.wait(100ms);
    EXPECT_EQ(b.output(), status + "\r\n" + device);
    // Sent at 100 ms, it is echoed and run at 200 ms, when the second write ends. The final C is
    // the receiver's request for an xmodem transfer with CRC.
    b.type("loadx 1000\r");
    b.wait(99ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(b.output(),
              status + "loadx 1000\r\n" +
                  "## Ready for binary (xmodem) download to 0x00001000 at 115200 bps...\r\nC");
}

TEST(SimBusyConsole, SaveenvKeepsTheConsoleBusyToo) {
    Bench b;
    b.to_console();
    b.type("saveenv\rprintenv tavrin_ver\r");
    EXPECT_EQ(b.output(), "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...");
    b.wait(132ms);
    EXPECT_EQ(
        b.output(),
        "Writing to SPI flash...done\r\nOK\r\n=> printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

// --- the receive FIFO ----------------------------------------------------

// The boot loader alone, with what it logs.
class Console {
public:
    Console() : _console(_faults, FlashSpeed{}, _flash, _saved, _ram, _board, _saved.get(), log()) {
        _console.start(out);
        type("sf probe\r");
        out.clear();
    }

    void type(std::string_view bytes) { _console.receive(bytes, now, out); }
    void wait(Millis duration) {
        // The clock moves first, so that work due exactly at the new time is finished in this
        // call.
        now += duration;
        _console.advance(now, out);
    }

    Millis now{0};
    Bytes out;
    std::vector<std::string> logged;

private:
    Log log() {
        // The lambda keeps this, so a Console has to stay in place while its boot loader can log.
        return [this](std::string_view line) { logged.emplace_back(line); };
    }

    BootLoaderFaults _faults;
    Flash _flash;
    SavedEnvironment _saved{{}, default_environment()};
    Ram _ram;
    Board _board;
    BootLoader _console;
};

// Printable bytes that tell their places apart.
std::string pattern(std::size_t from, std::size_t count) {
    std::string bytes;
    // The letters repeat every 26 bytes, and from carries the run on over several pieces:
    // pattern(40, 24) starts with O, as 40 % 26 is 14.
    for (std::size_t i = from; i < from + count; ++i) bytes += static_cast<char>('A' + i % 26);
    return bytes;
}

TEST(SimBusyConsole, TheFifoKeeps64BytesAndLosesWhatComesAfter) {
    struct Case {
        std::vector<std::size_t> pieces;  // bytes sent at a time during the erase
        std::size_t lost;
    };
    // A full FIFO keeps the old bytes and drops new ones: 40 + 40 loses 80 - 64 = 16, and after 64
    // both single bytes are lost.
    const std::vector<Case> cases = {
        {{1}, 0},      {{64}, 0},      {{65}, 1},       {{200}, 136},
        {{40, 24}, 0}, {{40, 40}, 16}, {{64, 1, 1}, 2},
    };
    for (const Case& c : cases) {
        Console console;
        console.type("sf erase 0 +10000\r");  // 66 ms
        std::string sent;
        for (const std::size_t n : c.pieces) {
            console.type(pattern(sent.size(), n));
            sent += pattern(sent.size(), n);
            console.wait(10ms);
        }
        // With the 10 ms after a single piece this makes 66, the end of the erase; more pieces
        // just pass it.
        console.wait(56ms);
        const std::string status = "SF: 65536 bytes @ 0 Erased: OK\r\n=> ";
        ASSERT_TRUE(console.out.starts_with("sf erase 0 +10000\r\n" + status)) << console.out;
        // 19 is the length of the echoed command with its CR LF. What the FIFO kept is echoed
        // after the prompt, and the loss is at the tail, since a full FIFO stays full until the
        // erase ends.
        EXPECT_EQ(console.out.substr(19 + status.size()), sent.substr(0, sent.size() - c.lost))
            << sent.size();
        std::vector<std::string> overruns;
        for (const std::string& line : console.logged)
            if (line.find("FIFO") != std::string::npos)
                overruns.push_back(line);
        std::vector<std::string> expected;
        std::size_t waiting = 0;
        // Each piece that overflows gives one message with its own loss, so 64, 1, 1 gives two
        // messages of 1 byte.
        for (const std::size_t n : c.pieces) {
            if (waiting + n > BootLoader::fifo_size)
                expected.push_back(fmt::format("console: receive FIFO overrun, {} bytes lost",
                                               waiting + n - BootLoader::fifo_size));
            waiting = std::min(waiting + n, BootLoader::fifo_size);
        }
        EXPECT_EQ(overruns, expected) << sent.size();
    }
}

TEST(SimBusyConsole, BytesAfterTheBusyCommandInTheSamePieceFillTheFifo) {
    Console console;
    // Of the 100 bytes the first is swallowed, the next 64 wait in the FIFO and the last 35 are
    // lost.
    const std::string rest = pattern(0, 100);
    console.type("sf erase 0 +10000\r" + rest);
    console.wait(66ms);
    // The erase loop took the first one before its block.
    EXPECT_EQ(console.out,
              "sf erase 0 +10000\r\nSF: 65536 bytes @ 0 Erased: OK\r\n=> " + rest.substr(1, 64));
}

TEST(SimBusyConsole, AnIdleConsoleReadsEverythingThatComes) {
    Console console;
    // 300 bytes in one piece would overrun the FIFO of a busy console; an idle one must echo them
    // in full and log no loss.
    const std::string line = pattern(0, 300);
    console.type(line);
    EXPECT_EQ(console.out, line);
    for (const std::string& logged : console.logged)
        EXPECT_EQ(logged.find("FIFO"), std::string::npos) << logged;
}

}  // namespace

}  // namespace kelo2sim
