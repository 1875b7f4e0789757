// The simulated instrument's power: what a failure keeps and loses, the
// boot that follows it with whole or torn images, U-Boot's two kinds of
// autoboot, and the erase loop's reading of the line.

#include "sim/sim_bench.hpp"

#include <gtest/gtest.h>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;
using Stage = Instrument::Stage;

const std::string first_stage_banner = "First Stage Boot Loader";
const std::string application_ready = "Booting the application...\r\nKELO-II ready\r\n";

// Powers the instrument on and takes it to its console as an updater would.
void power_on_to_console(Bench& b) {
    b.instrument.power_on(b.now);
    b.wait(1s);
    b.type("stop");
    b.wait(1s);
    b.type("stop");
    b.output();
    ASSERT_EQ(b.instrument.stage(), Stage::console);
}

// --- what a power failure keeps -------------------------------------------

TEST(SimPower, OffLosesRamTheWorkingEnvironmentAndInputAndKeepsTheSavedOne) {
    Bench b;
    b.to_console();
    b.command("setenv kept 1");
    b.run("saveenv");
    b.command("setenv lost 1");
    b.load(0x1000, "data in RAM");
    b.type("printenv");  // not ended yet
    b.instrument.power_off(b.now);
    EXPECT_EQ(b.instrument.stage(), Stage::off);
    EXPECT_EQ(b.output(), "");
    b.type("\r");
    b.wait(10s);
    EXPECT_EQ(b.output(), "");  // nothing answers or starts while off
    EXPECT_EQ(b.instrument.deadline(), std::nullopt);

    power_on_to_console(b);
    EXPECT_EQ(b.command("printenv kept lost"),
              "printenv kept lost\r\nkept=1\r\n## Error: \"lost\" not defined\r\n=> ");
    EXPECT_EQ(b.instrument.ram().read(0x1000, 4), std::string(4, '\0'));
}

TEST(SimPower, TheRecordNotesEachSwitchAndItsTimeOnlyWhenThePowerChanges) {
    InstrumentRecord record;
    Bench b;
    b.instrument.keep_record(record);
    b.wait(2s);
    b.instrument.power_off(b.now);
    b.instrument.power_off(b.now + 1s);
    b.wait(3s);
    b.instrument.power_on(b.now);
    b.instrument.power_on(b.now);
    ASSERT_EQ(record.power.size(), 2u);
    EXPECT_FALSE(record.power[0].on);
    EXPECT_EQ(record.power[0].at, 2s);
    EXPECT_TRUE(record.power[1].on);
    EXPECT_EQ(record.power[1].at, 5s);
}

TEST(SimPower, ComingBackItRestartsWithTheFirstStageLoadersWindow) {
    Bench b;
    b.instrument.power_off(b.now);
    b.instrument.power_on(b.now);
    b.wait(299ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_NE(b.output().find(first_stage_banner), std::string::npos);
    EXPECT_EQ(b.instrument.stage(), Stage::first_stage);
    b.wait(4999ms);
    b.type("stop");
    EXPECT_EQ(b.instrument.stage(), Stage::countdown);
}

// --- work cut short, and the boot that follows -------------------------------

struct CutCase {
    const char* name;
    std::vector<std::string> before;  // commands run to the end first
    std::string cut;                  // the command the power failure cuts
    Millis after;                     // how long it ran
    bool torn;
};

// Flash at 0x400000, three erase blocks of it, before the simulator's time.
const std::string old_image = sample_image(3 * Flash::default_erase_size, 9);
const std::string new_image = sample_image(100000, 4);

const std::vector<CutCase> cut_cases = {
    // 196608 bytes: blocks done at 66, 132 and 197 ms.
    {"erase", {}, "sf erase 400000 +30000", 100ms, true},
    {"write", {"sf erase 400000 +30000"}, "sf write 1000 400000 186A0", 40ms, true},
    {"write over whole flash", {}, "sf write 1000 400000 186A0", 40ms, true},
    {"transfer", {}, "loadx 2000", 500ms, false},
    {"saveenv", {"setenv x 1"}, "saveenv", 50ms, false},
    {"nothing", {"sf erase 400000 +30000", "sf write 1000 400000 186A0"}, "version", 1ms, false},
};

// An instrument with the old image in flash and the new one in RAM at
// 0x1000, whose power failed during c.cut.
void cut(Bench& b, const CutCase& c) {
    b.flash.write(0x400000, old_image);
    b.to_console();
    b.run("sf probe");
    b.load(0x1000, new_image);
    for (const std::string& line : c.before) b.run(line);
    b.command(c.cut);
    b.wait(c.after);
    b.instrument.power_off(b.now);
}

TEST(SimPowerCut, TheFlashKeepsWhatWasDoneAndTheEnvironmentWhatWasSaved) {
    for (const CutCase& c : cut_cases) {
        Bench b;
        cut(b, c);
        EXPECT_EQ(b.flash.torn().whole(), !c.torn) << c.name;
        EXPECT_EQ(b.saved.get().get("x"), std::nullopt) << c.name;
    }
    {
        Bench b;
        cut(b, cut_cases[0]);  // the erase: its first block done, the rest not begun
        EXPECT_EQ(b.flash.read(0x400000, Flash::default_erase_size),
                  std::string(Flash::default_erase_size, '\xFF'));
        EXPECT_EQ(b.flash.read(0x410000, 2 * Flash::default_erase_size),
                  old_image.substr(Flash::default_erase_size));
        EXPECT_EQ(b.flash.torn().ranges(), (TornRanges::Ranges{{0x400000, 0x30000}}));
    }
    {
        Bench b;
        cut(b, cut_cases[1]);  // the write: 40 of its 100 ms, 40 % of its bytes
        EXPECT_EQ(b.flash.read(0x400000, 40000), new_image.substr(0, 40000));
        EXPECT_EQ(b.flash.read(0x400000 + 40000, 100), std::string(100, '\xFF'));
        EXPECT_EQ(b.flash.torn().ranges(), (TornRanges::Ranges{{0x400000, 0x30000}}));
    }
}

TEST(SimPowerCut, AnEraseOfFourKibSectorsKeepsTheSectorsItFinished) {
    Bench b(w25q128);
    cut(b, cut_cases[0]);  // 48 sectors; at 100 ms the 24th is done (at 99 ms), the 25th not
    EXPECT_EQ(b.flash.read(0x400000, 0x18000), std::string(0x18000, '\xFF'));
    EXPECT_EQ(b.flash.read(0x418000, 0x18000), old_image.substr(0x18000));
    EXPECT_EQ(b.flash.torn().ranges(), (TornRanges::Ranges{{0x400000, 0x30000}}));
}

TEST(SimPowerCut, TheBootStartsTheApplicationOnlyWhenNoImageIsTorn) {
    for (const CutCase& c : cut_cases) {
        for (const bool stop_first_stage : {false, true}) {
            Bench b;
            cut(b, c);
            b.instrument.power_on(b.now);
            b.wait(1s);
            if (stop_first_stage)
                b.type("stop");  // then U-Boot's autoboot runs out
            b.wait(10s);
            const std::string out = b.output();
            EXPECT_NE(out.find(first_stage_banner), std::string::npos) << c.name;
            EXPECT_EQ(out.ends_with(application_ready), !c.torn) << c.name << "\n" << out;
            EXPECT_EQ(b.instrument.stage(), c.torn ? Stage::halted : Stage::application) << c.name;
            b.type("syst:rest\r\nstop\r\n");  // the halted one stays silent
            b.wait(10s);
            EXPECT_EQ(b.output().empty(), c.torn) << c.name;
        }
    }
}

TEST(SimPowerCut, ATornImageCanFailToThePromptInstead) {
    InstrumentFaults faults;
    faults.torn_images = TornImages::prompt;
    Bench b(faults);
    cut(b, cut_cases[0]);
    b.instrument.power_on(b.now);
    b.wait(6s);
    EXPECT_TRUE(b.output().ends_with(
        "Wrong Image Format for bootm command\r\nERROR: can't get kernel image!\r\n=> "));
    EXPECT_EQ(b.instrument.stage(), Stage::console);
    EXPECT_EQ(b.command("printenv x"), "printenv x\r\n## Error: \"x\" not defined\r\n=> ");
}

TEST(SimPowerCut, AnEraseAndWriteDoneAgainMakeTheImageWhole) {
    Bench b;
    cut(b, cut_cases[1]);
    power_on_to_console(b);
    b.run("sf probe");
    b.load(0x1000, new_image);
    b.run("sf erase 400000 +30000");
    EXPECT_FALSE(b.flash.torn().whole());
    b.run("sf write 1000 400000 186A0");
    EXPECT_TRUE(b.flash.torn().whole());
    b.instrument.power_off(b.now);
    b.instrument.power_on(b.now);
    b.wait(6s);
    EXPECT_TRUE(b.output().ends_with(application_ready));
}

// --- U-Boot's autoboot ---------------------------------------------------------

// An instrument at U-Boot's autoboot of that kind, its banner taken.
Bench at_autoboot(Autoboot kind) {
    InstrumentFaults faults;
    faults.autoboot = kind;
    return Bench(faults);
}

void to_autoboot(Bench& b) {
    b.type("syst:rest\r\n");
    b.wait(1s);
    b.type("stop\r\n");
}

TEST(SimAutoboot, TheCountdownShowsEachSecondAndBootsAtZero) {
    Bench b = at_autoboot(Autoboot::any_key);
    to_autoboot(b);
    const std::string out = b.output();
    EXPECT_TRUE(out.ends_with("Err:   serial\r\nHit any key to stop autoboot:  5 ")) << out;
    EXPECT_EQ(out.find("type 'stop'"), std::string::npos);
    for (const char* figure : {"\b\b\b 4 ", "\b\b\b 3 ", "\b\b\b 2 ", "\b\b\b 1 "}) {
        b.wait(999ms);
        EXPECT_EQ(b.output(), "");
        b.wait(1ms);
        EXPECT_EQ(b.output(), figure);
    }
    b.wait(1s);
    EXPECT_EQ(b.output(), "\b\b\b 0 \r\n" + application_ready);
}

TEST(SimAutoboot, TheCountdownStopsOnAnyKeyWhichTheConsoleNeverSees) {
    Bench b = at_autoboot(Autoboot::any_key);
    to_autoboot(b);
    b.wait(2500ms);
    b.output();
    b.type("xprintenv tavrin_ver\r");
    EXPECT_EQ(b.output(), "\b\b\b 0 \r\n=> printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    EXPECT_EQ(b.instrument.stage(), Stage::console);
}

TEST(SimAutoboot, TheKeyedOneWaitsSilentlyAndOnlyStopHoldsIt) {
    Bench b = at_autoboot(Autoboot::stop_string);
    to_autoboot(b);
    EXPECT_TRUE(b.output().ends_with("Autoboot in 5 seconds, type 'stop' to abort\r\n"));
    b.type("xyz\r\nsto");
    b.wait(4999ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(b.output(), application_ready);
}

// --- the erase loop reads the line -------------------------------------------------

// An erase of four sectors of each part: when the first is done, and the last.
struct EraseLoopCase {
    FlashPart part;
    std::string length;  // of the four sectors, in hex
    std::string bytes;   // in decimal, as the status says
    Millis typed_at;     // while the first sector is erased
    Millis first_done, last_done;
};

const std::vector<EraseLoopCase> erase_loop_cases = {
    {n25q128a, "40000", "262144", 10ms, 66ms, 263ms},  // done at 66, 132, 197 and 263 ms
    {w25q128, "4000", "16384", 2ms, 5ms, 17ms},        // done at 5, 9, 13 and 17 ms
};

TEST(SimEraseLoop, EachEraseSectorTakesOneWaitingByteAndTheRestWaits) {
    for (const EraseLoopCase& c : erase_loop_cases) {
        Bench b(c.part);
        b.to_console();
        b.run("sf probe");
        b.command("sf erase 0 +" + c.length);
        b.wait(c.typed_at);
        b.type("abcdef");  // a, b and c go before sectors 2, 3 and 4
        b.wait(c.last_done - c.typed_at);
        EXPECT_EQ(b.output(), "SF: " + c.bytes + " bytes @ 0 Erased: OK\r\n=> def") << c.part.name;
    }
}

TEST(SimEraseLoop, CtrlCStopsItWithAnErrorAndDropsTheRestOfTheLine) {
    for (const EraseLoopCase& c : erase_loop_cases) {
        Bench b(c.part);
        b.to_console();
        b.run("sf probe");
        b.flash.write(0, "gone");
        b.flash.write(c.part.erase_size, "kept");
        b.command("sf erase 0 +" + c.length + "; printenv tavrin_ver");
        b.wait(c.typed_at);
        b.type("\x03");
        // The first sector is done, the Ctrl-C read before the second.
        b.wait(c.first_done - c.typed_at);
        EXPECT_EQ(b.output(), "SF: " + c.bytes + " bytes @ 0 Erased: ERROR\r\n=> ") << c.part.name;
        EXPECT_EQ(b.instrument.deadline(), std::nullopt) << c.part.name;
        EXPECT_EQ(b.flash.read(0, 4), "\xFF\xFF\xFF\xFF") << c.part.name;
        EXPECT_EQ(b.flash.read(c.part.erase_size, 4), "kept") << c.part.name;
        EXPECT_FALSE(b.flash.torn().whole()) << c.part.name;
    }
}

}  // namespace

}  // namespace kelo2sim
