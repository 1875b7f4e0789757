// The simulated instrument from its application to the boot loader's console:
// the boot chain, the console's line input, and faults of the whole
// instrument.

#include "sim/sim_bench.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// --- boot chain --------------------------------------------------------

TEST(SimBoot, RestartStopStopReachesTheConsole) {
    Bench b;
    b.type("syst:rest\r\n");
    // output() hands over what came since its last call, so each check starts afresh.
    EXPECT_EQ(b.output(), "KELO-II: restarting\r\n");
    b.wait(300ms);
    EXPECT_NE(b.output().find("First Stage Boot Loader"), std::string::npos);
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::first_stage);
    b.type("stop\r\n");
    EXPECT_NE(b.output().find("Autoboot in 5 seconds"), std::string::npos);
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::countdown);
    b.wait(4s);
    EXPECT_EQ(b.output(), "");  // the countdown is silent: a drain can end in it
    b.type("stop\r\n");
    // The CR and the LF that follow "stop" each reach the console as an Enter.
    EXPECT_EQ(b.output(), "\r\n=> \r\n=> \r\n=> ");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::console);
}

TEST(SimBoot, WithoutStopTheApplicationStartsAgain) {
    // With 0 nothing answers either wait; with 1 the first stage is stopped but the countdown
    // isn't.
    for (const int stops : {0, 1}) {
        Bench b;
        b.type("syst:rest\r\n");
        b.wait(1s);
        if (stops)
            b.type("stop\r\n");
        b.wait(6s);
        EXPECT_EQ(b.instrument.stage(), Instrument::Stage::application) << stops;
        EXPECT_NE(b.output().find("KELO-II ready"), std::string::npos);
    }
}

// The first stage takes "stop" only within its window after its banner,
// and U-Boot's autoboot only within its delay; each names its time.
TEST(SimBoot, EachStageTakesStopOnlyWithinItsWindow) {
    struct Row {
        Millis first_stop_after;                  // the first stage's banner
        std::optional<Millis> second_stop_after;  // the autoboot's line, when it came
        Instrument::Stage reached;
    };
    const std::vector<Row> rows = {
        {900ms, 1900ms, Instrument::Stage::console},
        {1100ms, std::nullopt, Instrument::Stage::application},
        {900ms, 2100ms, Instrument::Stage::application},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.first_stop_after.count());
        InstrumentFaults faults;
        faults.first_stage_window = 1s;
        faults.autoboot_delay = 2s;
        Bench b(faults);
        b.type("syst:rest\r\n");
        b.wait(300ms);
        EXPECT_NE(b.output().find("Type 'stop' within 1 s"), std::string::npos);
        b.wait(row.first_stop_after);
        b.type("stop\r\n");
        const bool at_autoboot = b.output().find("Autoboot in 2 seconds") != std::string::npos;
        EXPECT_EQ(at_autoboot, row.second_stop_after.has_value());
        if (row.second_stop_after) {
            b.wait(*row.second_stop_after);
            b.type("stop\r\n");
        }
        b.wait(10ms);
        EXPECT_EQ(b.instrument.stage(), row.reached);
    }
}

// A banner that pauses (--banner-pause): what is typed before the autoboot
// prompt is lost; after it, "stop" holds the autoboot.
TEST(SimBoot, AStopBeforeAPausingBannersPromptIsLost) {
    for (const bool early : {true, false}) {
        SCOPED_TRACE(early ? "during the pause" : "after the prompt");
        InstrumentFaults faults;
        faults.banner_pause = 400ms;
        Bench b(faults);
        b.type("syst:rest\r\n");
        b.wait(300ms);
        b.output();
        b.type("stop\r\n");
        const std::string head = b.output();
        EXPECT_NE(head.find("U-Boot"), std::string::npos);
        EXPECT_EQ(head.find("Autoboot"), std::string::npos);
        b.wait(early ? 300ms : 400ms);
        if (early)
            b.type("stop\r\n");
        b.wait(100ms);
        EXPECT_NE(b.output().find("Autoboot in 5 seconds"), std::string::npos);
        EXPECT_EQ(b.instrument.stage(), Instrument::Stage::countdown);
        if (!early)
            b.type("stop\r\n");
        b.wait(10ms);
        EXPECT_EQ(b.instrument.stage(),
                  early ? Instrument::Stage::countdown : Instrument::Stage::console);
    }
}

TEST(SimBoot, TheApplicationIgnoresOtherLinesAndTakesAnyCase) {
    Bench b;
    b.type("stop\r\nprintenv tavrin_ver\r\n");
    b.wait(2s);
    EXPECT_EQ(b.output(), "");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::application);
    // Blanks on either side and a bare LF must not keep the line from matching.
    b.type("  SYST:REST \n");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::restarting);
}

TEST(SimBoot, ResetRestartsAndForgetsUnsavedVariables) {
    Bench b;
    b.to_console();
    b.command("setenv kept 1");
    // run waits until the save is finished, where command would return with the flash still busy.
    b.run("saveenv");
    b.command("setenv lost 1");
    // No prompt follows, since the console is gone at once.
    EXPECT_EQ(b.command("reset"), "reset\r\nresetting ...\r\n");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::restarting);
    b.wait(400ms);
    b.type("stop\r\n");
    b.wait(1s);
    // The countdown needs no line end, and leaving it off spares the console two empty lines.
    b.type("stop");
    b.output();
    EXPECT_EQ(b.command("printenv kept lost"),
              "printenv kept lost\r\nkept=1\r\n## Error: \"lost\" not defined\r\n=> ");
}

// --- console line input -----------------------------------------------

TEST(SimConsole, EchoesEachCharacterAndPromptsAfterEnter) {
    Bench b;
    b.to_console();
    b.type("printenv tav");
    EXPECT_EQ(b.output(), "printenv tav");
    b.type("rin_ver\r");
    EXPECT_EQ(b.output(), "rin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimConsole, AnEmptyLineRepeatsOnlyRepeatableCommands) {
    struct Case {
        std::string line;
        std::string after_lf;  // what the LF of CR LF brings
    };
    const std::vector<Case> cases = {
        {"printenv tavrin_ver", "\r\ntavrin_ver=1.4.2\r\n=> "},
        {"sf probe",
         "\r\nSF: Detected n25q128a with page size 256 Bytes, erase size 64 KiB, total 16 "
         "MiB\r\n=> "},
        {"sf write 1000 400000 9",
         "\r\ndevice 0 offset 0x400000, size 0x9\r\nSF: 9 bytes @ 0x400000 Written: OK\r\n=> "},
        {"sf read 2000 400000 9",
         "\r\ndevice 0 offset 0x400000, size 0x9\r\nSF: 9 bytes @ 0x400000 Read: OK\r\n=> "},
        {"crc32 1000 9", "\r\ncrc32 for 00001000 ... 00001008 ==> e60914ae\r\n=> "},
        {"unzip 1000 2000", "\r\nError: Bad gzipped data\r\n=> "},
        {"help unzip",
         "\r\nunzip - unzip a memory region\r\n\r\nUsage:\r\nunzip srcaddr dstaddr "
         "[dstsize]\r\n=> "},
        {"sf erase 400000 +9", "\r\n=> "},  // unlike the other sf commands
        {"setenv x 1", "\r\n=> "},
        {"saveenv", "\r\n=> "},
        {"syst:rest", "\r\nUnknown command 'syst:rest' - try 'help'\r\n=> "},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        b.command("sf probe");
        b.run(c.line);  // flash work and saving take time
        b.type("\n");
        b.wait(1s);
        EXPECT_EQ(b.output(), c.after_lf) << c.line;
    }
}

TEST(SimConsole, SetenvWindowLooksLikeTheRealBootLoader) {
    Bench b;
    b.to_console();
    // Each CR runs its setenv and prints a prompt; the LF after it is an empty line that repeats
    // nothing and prints one more.
    b.type("setenv apu0_addr 1000\r\nsetenv apu0_off C00000\r\nsetenv apu0_len BB8\r\n");
    EXPECT_EQ(b.output(),
              "setenv apu0_addr 1000\r\n=> \r\n=> setenv apu0_off C00000\r\n=> \r\n=> "
              "setenv apu0_len BB8\r\n=> \r\n=> ");
}

TEST(SimConsole, BackspaceAndCtrlCEditTheLine) {
    Bench b;
    b.to_console();
    // DEL is echoed as backspace, space, backspace, which wipes the x from the screen.
    b.type("printenv x\x7F");
    EXPECT_EQ(b.output(), "printenv x\b \b");
    b.type("tavrin_ver\r");
    EXPECT_EQ(b.output(), "tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    // reset is dropped unrun: the prompt is back and the instrument hasn't restarted.
    b.type("reset\x03");
    EXPECT_EQ(b.output(), "reset<INTERRUPT>\r\n=> ");
    b.type("\r");  // Ctrl-C also stops the repeat
    EXPECT_EQ(b.output(), "\r\n=> ");
}

// As in U-Boot: an arrow key's sequence is dropped, while an escape before
// any other byte puts both in the line, a Ctrl-C among them.
TEST(SimConsole, EscapeTakesTheNextByteIntoTheLine) {
    Bench b;
    b.to_console();
    // ESC [ D is the left arrow; none of its three bytes is echoed or kept, or the command would
    // be unknown.
    b.type("printenv\x1b[D tavrin_ver\r");
    EXPECT_EQ(b.output(), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    b.type("\x1b\x03");
    EXPECT_EQ(b.output(), "\x1b\x03");
    // The first Ctrl-C was taken as text, so it needs a second, without ESC, to break off the
    // line.
    b.type("\x03");
    EXPECT_EQ(b.output(), "<INTERRUPT>\r\n=> ");
}

TEST(SimConsole, UnknownCommandsAndGarbageGetAnAnswerNotACrash) {
    Bench b;
    b.to_console();
    EXPECT_EQ(b.command("stop"), "stop\r\nUnknown command 'stop' - try 'help'\r\n=> ");
    std::string garbage;
    // 97 and 256 share no factor, so each run of 256 steps gives every byte value once, and 4000
    // steps give each at least 15 times.
    for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 97) % 256);
    b.type(garbage + "\r");
    b.command("sf erase");
    b.command("sf write 1000");
    b.command("sf erase zz +1");
    b.command("loadx zz");
    b.command("setenv");
    b.command("printenv '' \"\" $");
    b.command("'' ; ; \"");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::console);
    // The same answer as on a fresh console shows that no open quote or half line was left over.
    EXPECT_EQ(b.command("printenv tavrin_ver"), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimConsole, CommandsMayBeShortenedToAUniquePrefix) {
    Bench b;
    b.to_console();
    EXPECT_EQ(b.command("printe tavrin_ver"), "printe tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    // s begins setenv, saveenv and sf alike, and an ambiguous prefix is treated as unknown.
    EXPECT_EQ(b.command("s"), "s\r\nUnknown command 's' - try 'help'\r\n=> ");
}

// --- help ------------------------------------------------------------------

TEST(SimConsoleHelp, DescribesEachNamedCommandAsUBootsCmdUsageDoes) {
    struct Case {
        std::string line;
        std::string reply;
    };
    const std::string unknown =
        "Unknown command 'nosuch' - try 'help' without arguments for list of all known "
        "commands\r\n\r\n";
    const std::vector<Case> cases = {
        {"help unzip",
         "unzip - unzip a memory region\r\n\r\nUsage:\r\nunzip srcaddr dstaddr [dstsize]\r\n"},
        {"help bdinfo", "bdinfo - print Board Info structure\r\n\r\nUsage:\r\nbdinfo \r\n"},
        {"help crc32",
         "crc32 - checksum calculation\r\n\r\nUsage:\r\ncrc32 address count\r\n"
         "    - compute CRC32 checksum\r\n"},
        {"help nosuch", unknown},
        {"help unz nosuch",
         "unzip - unzip a memory region\r\n\r\nUsage:\r\nunzip srcaddr dstaddr [dstsize]\r\n" +
             unknown},
    };
    Bench b;
    b.to_console();
    for (const Case& c : cases) EXPECT_EQ(b.run(c.line), c.line + "\r\n" + c.reply + "=> ");
    // A bare unzip and a bare sf answer with the usage that help gives.
    EXPECT_EQ(b.run("unzip"), "unzip\r\n" + cases[0].reply + "=> ");
    EXPECT_EQ(b.run("help sf").substr(9), b.run("sf").substr(4));
}

// Every command that help lists, help describes, under the same summary.
TEST(SimConsoleHelp, ListsTenColumnsWideWhatItDescribes) {
    Bench b;
    b.to_console();
    const Bytes listing = b.run("help");
    EXPECT_NE(listing.find("\r\nbdinfo    - print Board Info structure\r\n"), std::string::npos);
    EXPECT_NE(listing.find("\r\nunzip     - unzip a memory region\r\n"), std::string::npos);
    int described = 0;
    for (std::size_t at = listing.find("\r\n") + 2; listing.find("\r\n", at) != std::string::npos;
         at = listing.find("\r\n", at) + 2) {
        const std::string line = listing.substr(at, listing.find("\r\n", at) - at);
        ASSERT_EQ(line.substr(10, 2), "- ") << line;
        const std::string name = line.substr(0, line.find(' '));
        const std::string head =
            fmt::format("{} - {}\r\n\r\nUsage:\r\n{} ", name, line.substr(12), name);
        EXPECT_TRUE(b.run("help " + name).starts_with("help " + name + "\r\n" + head)) << name;
        ++described;
    }
    EXPECT_EQ(described, 11);
}

// --- faults of the whole instrument -------------------------------------

TEST(SimFaults, WithoutHelpOrBdinfoTheyAnswerAsUnknownCommands) {
    InstrumentFaults faults;
    faults.boot_loader.no_help = true;
    faults.boot_loader.no_bdinfo = true;
    Bench b(faults);
    b.to_console();
    EXPECT_EQ(b.run("help unzip"), "help unzip\r\nUnknown command 'help' - try 'help'\r\n=> ");
    EXPECT_EQ(b.run("bdinfo"), "bdinfo\r\nUnknown command 'bdinfo' - try 'help'\r\n=> ");
    // What a host asks when help is unknown: unzip's own usage.
    EXPECT_EQ(b.run("unzip"),
              "unzip\r\nunzip - unzip a memory region\r\n\r\nUsage:\r\nunzip srcaddr dstaddr "
              "[dstsize]\r\n=> ");
}

TEST(SimFaults, SilentNeverAnswers) {
    InstrumentFaults faults;
    faults.silent = true;
    Bench b(faults);
    for (const char* line : {"syst:rest\r\n", "stop\r\n", "stop\r\n", "printenv tavrin_ver\r\n"}) {
        b.type(line);
        b.wait(2s);
    }
    EXPECT_EQ(b.output(), "");
}

TEST(SimFaults, ChatterLeavesNoSilentSecond) {
    InstrumentFaults faults;
    faults.chatter = true;
    Bench b(faults);
    // Over 20 seconds of half-second steps, none may pass without output.
    for (int i = 0; i < 40; ++i) {
        b.wait(500ms);
        EXPECT_NE(b.output(), "") << i;
    }
    b.type("syst:rest\r\n");
    b.wait(500ms);
    EXPECT_NE(b.output().find("kelo2: status"), std::string::npos);
}

}  // namespace

}  // namespace kelo2sim
