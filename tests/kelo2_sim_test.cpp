// The simulated instrument, driven in-process on a virtual clock, and once
// as a program on its pseudo-terminal.

#include "checksum.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "instrument.hpp"
#include "line_pacer.hpp"
#include "sim_options.hpp"
#include "verdict.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelo2sim::Bytes;
using kelo2sim::Instrument;
using kelo2sim::Millis;

// The one-byte answers of XMODEM. ack takes a block, nak refuses one or asks for a transfer with
// sums, can given twice cancels, and eot from the sender ends the data.
constexpr char ack = 0x06, nak = 0x15, can = 0x18, eot = 0x04;

// Owns a folder of its own under the system's temporary folder, and removes it with its contents
// at the end of the test.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the unique letters over the six X in place, so it needs a writable buffer
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "kelo2-sim-test-XXXXXX").string();
        _path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(_path); }
    fs::path operator/(const std::string& name) const { return _path / name; }

private:
    fs::path _path;
};

// Reads length bytes from offset on, or up to the end of the file if there are fewer. The offset
// must not lie past the end, as the subtraction below is unsigned.
std::string read_file(const fs::path& file, std::size_t offset = 0,
                      std::size_t length = std::string::npos) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string data(std::min(length, fs::file_size(file) - offset), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

void write_file(const fs::path& file, std::string_view data) {
    // The stream is a temporary that closes at the end of the statement, so the data is in the
    // file when the function returns. An existing file is replaced.
    std::ofstream(file, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Deterministic test data that never ends in fill bytes.
std::string pattern_data(std::size_t size, unsigned seed = 1) {
    std::string data(size, '\0');
    // The values run from 1 to 251, so the data can be told from erased flash (0xFF) and from
    // zeroed memory. The term i >> 8 shifts the pattern every 256 bytes, and the seed tells two
    // images apart: byte 0 is 8 for seed 1 and 15 for seed 2.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) % 251 + 1);
    return data;
}

// One XMODEM block: SOH for 128 data bytes, STX for 1024; CRC-16 or sum.
std::string block(unsigned number, std::string_view data, bool crc = true) {
    std::string b;
    // The data must be 128 or 1024 bytes long: any length but 128 gets the header of a long block.
    b += data.size() == 128 ? '\x01' : '\x02';
    // The number is one byte and wraps: block 256 goes out as 0, with 255 as its complement.
    b += static_cast<char>(number & 0xFF);
    // The receiver checks the number against this complement. For block 3 the two bytes are 0x03
    // and 0xFC.
    b += static_cast<char>(0xFF - (number & 0xFF));
    b += data;
    if (crc) {
        // High byte first. A long block with CRC is 1029 bytes, one more than with a sum, which
        // matters when the two sides disagree about the mode.
        const auto c = kelo2sim::crc16_xmodem(data);
        b += static_cast<char>(c >> 8);
        b += static_cast<char>(c & 0xFF);
    } else {
        b += static_cast<char>(kelo2sim::sum8(data));
    }
    return b;
}

std::string filled(std::string_view data, std::size_t size = 1024) {
    std::string b(data);
    // Data longer than size would be cut, so callers pass at most one block. The last 952 bytes of
    // a 3000-byte image get 72 fill bytes.
    b.resize(size, '\x1A');
    return b;
}

// An instrument on a virtual clock, with its flash and environment in files.
class Bench {
public:
    explicit Bench(kelo2sim::InstrumentFaults faults = {},
                   kelo2sim::Environment initial = kelo2sim::default_environment())
        : flash(dir / "flash.bin"),
          saved(dir / "env.txt", std::move(initial)),
          instrument(std::move(faults), flash, saved, Millis::zero()) {}

    // Delivers the bytes at the present virtual time. Time stands still meanwhile, so an answer
    // that needs a delay shows up only after wait().
    void type(std::string_view bytes) { instrument.receive(bytes, now); }

    // Lets time pass, stopping at each deadline on the way.
    void wait(Millis duration) {
        const Millis until = now + duration;
        // The limit on the steps ends the loop even if the instrument keeps naming a deadline that
        // is already due.
        for (int steps = 0; steps < 100000; ++steps) {
            const auto deadline = instrument.deadline();
            if (!deadline || *deadline > until)
                break;
            // A deadline may lie in the past by now. The clock then stays where it is and does not
            // run backwards.
            now = std::max(now, *deadline);
            instrument.advance(now);
        }
        // The rest of the time passes after the last deadline, so the instrument also learns the
        // time when it had no deadline at all.
        now = until;
        instrument.advance(now);
    }

    // Takes the output away: the next call returns only what came after this one. Tests call it
    // alone to discard what they do not compare.
    Bytes output() { return instrument.take_output(); }

    // Types a line ended by CR alone (no repeat) and returns what came back.
    Bytes command(std::string_view line) {
        type(std::string(line) + "\r");
        return output();
    }

    // Restarts the application into the console, as an updater would.
    void to_console() {
        // The waits bring the boot chain to the point where it listens for "stop": first the
        // first-stage loader, then the countdown.
        type("syst:rest\r\n");
        wait(1s);
        type("stop\r\n");
        wait(1s);
        // Without CR LF here, as both would reach the console as an Enter and bring further
        // prompts.
        type("stop");
        output();
        // A fatal assertion ends this function only, and the calling test goes on.
        ASSERT_EQ(instrument.stage(), Instrument::Stage::console);
    }

    // Loads data into RAM with a CRC transfer.
    void load(std::uint32_t address, std::string_view data) {
        command(fmt::format("loadx {:X}", address));
        // Block numbers start at 1, and the last piece is filled up to 1024 bytes. A block that
        // ends in three or more fill bytes is trimmed by the receiver, so such data arrives
        // shorter.
        for (std::size_t at = 0, n = 1; at < data.size(); at += 1024, ++n)
            type(block(static_cast<unsigned>(n), filled(data.substr(at, 1024))));
        type(std::string(1, eot));
        output();
    }

    // Declared first, because flash and saved put their files into it while they are being built.
    // Being destroyed last, the folder goes after the objects that use it.
    TempDir dir;
    // The same zero that the instrument is given as its start, so both count from one origin.
    Millis now{0};
    kelo2sim::Flash flash;
    kelo2sim::SavedEnvironment saved;
    Instrument instrument;
};

kelo2sim::InstrumentFaults with_xmodem(kelo2sim::XmodemFaults xmodem) {
    kelo2sim::InstrumentFaults faults;
    faults.boot_loader.xmodem = xmodem;
    return faults;
}

// --- checksums ---------------------------------------------------------

TEST(SimChecksum, MatchesThePublishedCheckValues) {
    // The usual check input for a CRC-16 of this kind. The empty input shows the start value, 0.
    // The sum of the nine digits is 477, which leaves 221 in one byte.
    EXPECT_EQ(kelo2sim::crc16_xmodem("123456789"), 0x31C3);
    EXPECT_EQ(kelo2sim::crc16_xmodem(""), 0);
    EXPECT_EQ(kelo2sim::sum8("123456789"),
              (0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39) % 256);
}

// --- boot chain --------------------------------------------------------

TEST(SimBoot, RestartStopStopReachesTheConsole) {
    Bench b;
    b.type("syst:rest\r\n");
    EXPECT_EQ(b.output(), "KELO-II: restarting\r\n");
    // 300 ms are enough to get from the restart to the first-stage loader, and too few for it to
    // give up waiting.
    b.wait(300ms);
    EXPECT_NE(b.output().find("First Stage Boot Loader"), std::string::npos);
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::first_stage);
    b.type("stop\r\n");
    EXPECT_NE(b.output().find("Autoboot in 5 seconds"), std::string::npos);
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::countdown);
    // Four of the five seconds of the countdown, so the next "stop" still comes in time.
    b.wait(4s);
    EXPECT_EQ(b.output(), "");  // the countdown is silent: a drain can end in it
    b.type("stop\r\n");
    // The CR and the LF that follow "stop" each reach the console as an Enter.
    EXPECT_EQ(b.output(), "\r\n=> \r\n=> \r\n=> ");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::console);
}

TEST(SimBoot, WithoutStopTheApplicationStartsAgain) {
    // Without any "stop" the first stage runs out, with one the countdown does. Both ways have to
    // lead back to the application.
    for (const int stops : {0, 1}) {
        Bench b;
        b.type("syst:rest\r\n");
        b.wait(1s);
        if (stops)
            b.type("stop\r\n");
        // Longer than the countdown of five seconds, so the application has announced itself by
        // the end.
        b.wait(6s);
        EXPECT_EQ(b.instrument.stage(), Instrument::Stage::application) << stops;
        EXPECT_NE(b.output().find("KELO-II ready"), std::string::npos);
    }
}

TEST(SimBoot, TheApplicationIgnoresOtherLinesAndTakesAnyCase) {
    Bench b;
    // Both lines mean something to a boot loader, but the application is running and answers
    // neither.
    b.type("stop\r\nprintenv tavrin_ver\r\n");
    b.wait(2s);
    EXPECT_EQ(b.output(), "");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::application);
    // Upper case, blanks around the command and a bare LF as the end of the line are accepted
    // together.
    b.type("  SYST:REST \n");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::restarting);
}

TEST(SimBoot, ResetRestartsAndForgetsUnsavedVariables) {
    Bench b;
    b.to_console();
    b.command("setenv kept 1");
    // Saves what is set so far. The variable set after it lives in memory alone and is lost at the
    // reset.
    b.command("saveenv");
    b.command("setenv lost 1");
    EXPECT_EQ(b.command("reset"), "reset\r\nresetting ...\r\n");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::restarting);
    b.wait(400ms);
    b.type("stop\r\n");
    b.wait(1s);
    b.type("stop");
    b.output();
    // One printenv with two names answers for both: the first survived, and the missing second one
    // does not suppress it.
    EXPECT_EQ(b.command("printenv kept lost"),
              "printenv kept lost\r\nkept=1\r\n## Error: \"lost\" not defined\r\n=> ");
}

// --- console line input -----------------------------------------------

TEST(SimConsole, EchoesEachCharacterAndPromptsAfterEnter) {
    Bench b;
    b.to_console();
    b.type("printenv tav");
    EXPECT_EQ(b.output(), "printenv tav");
    // The line is typed in two pieces. The console has to keep the first one until the CR, or it
    // would run "rin_ver".
    b.type("rin_ver\r");
    EXPECT_EQ(b.output(), "rin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimConsole, AnEmptyLineRepeatsOnlyRepeatableCommands) {
    struct Case {
        std::string line;
        std::string after_lf;  // what the LF of CR LF brings
    };
    // The repeat matters because lines end in CR LF. Reading and probing happen twice, setting and
    // saving do not, and an unknown command is complained about a second time.
    const std::vector<Case> cases = {
        {"printenv tavrin_ver", "\r\ntavrin_ver=1.4.2\r\n=> "},
        {"sf probe",
         "\r\nSF: Detected n25q128a with page size 256 Bytes, erase size 64 KiB, total 16 "
         "MiB\r\n=> "},
        {"setenv x 1", "\r\n=> "},
        {"saveenv", "\r\n=> "},
        {"syst:rest", "\r\nUnknown command 'syst:rest' - try 'help'\r\n=> "},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        b.command(c.line);
        // The CR in command() has run the line and its reply is taken, so what follows is the
        // doing of the LF alone.
        b.type("\n");
        EXPECT_EQ(b.output(), c.after_lf) << c.line;
    }
}

TEST(SimConsole, SetenvWindowLooksLikeTheRealBootLoader) {
    Bench b;
    b.to_console();
    // Three lines in one delivery, as an updater sends them without waiting. The echo of the next
    // line starts right after the prompt that the LF brought.
    b.type("setenv apu0_addr 1000\r\nsetenv apu0_off C00000\r\nsetenv apu0_len BB8\r\n");
    EXPECT_EQ(b.output(),
              "setenv apu0_addr 1000\r\n=> \r\n=> setenv apu0_off C00000\r\n=> \r\n=> "
              "setenv apu0_len BB8\r\n=> \r\n=> ");
}

TEST(SimConsole, BackspaceAndCtrlCEditTheLine) {
    Bench b;
    b.to_console();
    b.type("printenv x\x7F");
    // The character is wiped from the screen by going back, writing a blank and going back again.
    // It is gone from the line too, as the command that is finished next shows.
    EXPECT_EQ(b.output(), "printenv x\b \b");
    b.type("tavrin_ver\r");
    EXPECT_EQ(b.output(), "tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    // Ctrl-C throws away the typed "reset" before an Enter can run it.
    b.type("reset\x03");
    EXPECT_EQ(b.output(), "reset<INTERRUPT>\r\n=> ");
    b.type("\r");  // Ctrl-C also stops the repeat
    EXPECT_EQ(b.output(), "\r\n=> ");
}

TEST(SimConsole, UnknownCommandsAndGarbageGetAnAnswerNotACrash) {
    Bench b;
    b.to_console();
    EXPECT_EQ(b.command("stop"), "stop\r\nUnknown command 'stop' - try 'help'\r\n=> ");
    std::string garbage;
    // 97 is odd, so 256 bytes in a row take on each byte value once, line ends and Ctrl-C among
    // them.
    for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 97) % 256);
    b.type(garbage + "\r");
    // Commands with missing or unreadable arguments, whose answers are not compared. What counts
    // is that none of them leaves the console.
    b.command("sf erase");
    b.command("sf write 1000");
    b.command("sf erase zz +1");
    b.command("loadx zz");
    b.command("setenv");
    b.command("printenv '' \"\" $");
    b.command("'' ; ; \"");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::console);
    // An exact answer shows that no half-read line or leftover mode remains, and that the variable
    // is unharmed.
    EXPECT_EQ(b.command("printenv tavrin_ver"), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimConsole, CommandsMayBeShortenedToAUniquePrefix) {
    Bench b;
    b.to_console();
    EXPECT_EQ(b.command("printe tavrin_ver"), "printe tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
    // "s" could be setenv, saveenv or sf, and an ambiguous beginning is treated like an unknown
    // command.
    EXPECT_EQ(b.command("s"), "s\r\nUnknown command 's' - try 'help'\r\n=> ");
}

// --- environment commands ---------------------------------------------

TEST(SimEnvironment, PrintenvSetenvAndExpansion) {
    // The lines run one after the other in one console, and only the answer to the last is
    // compared.
    struct Case {
        std::vector<std::string> lines;
        std::string last_reply;
    };
    // An unset name expands to nothing, single quotes keep the $ as it is, and double quotes let
    // it work. setenv without a value deletes. In the last case the value is multiplied by each
    // line until it no longer fits, which deletes the variable.
    const std::vector<Case> cases = {
        {{"printenv nothing"}, "## Error: \"nothing\" not defined\r\n"},
        {{"setenv a 1", "printenv a"}, "a=1\r\n"},
        {{"setenv a 1", "setenv a", "printenv a"}, "## Error: \"a\" not defined\r\n"},
        {{"setenv v hello   big world", "printenv v"}, "v=hello big world\r\n"},
        {{"setenv a 1000", "setenv b x$a", "printenv b"}, "b=x1000\r\n"},
        {{"setenv a 1000", "setenv b ${a}y", "printenv b"}, "b=1000y\r\n"},
        {{"setenv b pre$nothing", "printenv b"}, "b=pre\r\n"},
        {{"setenv a 1", "setenv b '$a'", "printenv b"}, "b=$a\r\n"},
        {{"setenv a 1", "setenv b \"<$a>\"", "printenv b"}, "b=<1>\r\n"},
        {{"setenv a 7; printenv a"}, "a=7\r\n"},
        {{"setenv a=b 1"}, "## Error: illegal character '=' in variable name \"a=b\"\r\n"},
        {{"setenv bootcmd run boot_full", "printenv bootcmd"}, "bootcmd=run boot_full\r\n"},
        {{"setenv a " + std::string(1000, 'a'), "setenv a $a$a$a$a$a$a$a$a$a$a$a$a$a$a$a$a",
          "setenv a $a$a$a$a$a$a$a$a$a$a$a$a$a$a$a$a"},
         "## Error: environment overflow, \"a\" deleted\r\n"},
    };
    for (const Case& c : cases) {
        // A new instrument for each case, so a variable of one case cannot answer for another.
        Bench b;
        b.to_console();
        Bytes reply;
        for (const std::string& line : c.lines) reply = b.command(line);
        const std::string echo = c.lines.back() + "\r\n";
        // The echo has to be there before it can be cut off below.
        ASSERT_TRUE(reply.starts_with(echo)) << reply;
        EXPECT_EQ(reply.substr(echo.size()), c.last_reply + "=> ") << c.lines.back();
    }
}

TEST(SimEnvironment, MissingCounterFault) {
    kelo2sim::InstrumentFaults faults;
    // The counter is then missing from the start, as opposed to being zero: printenv reports an
    // undefined name.
    faults.no_firmware_updates = true;
    Bench b(faults);
    b.to_console();
    EXPECT_EQ(b.command("printenv firmware_updates"),
              "printenv firmware_updates\r\n## Error: \"firmware_updates\" not defined\r\n=> ");
}

TEST(SimEnvironment, SaveenvWritesTheFileAndOnlySaveenvDoes) {
    Bench b;
    b.to_console();
    // The file exists before the first saveenv, filled with the initial variables.
    const std::string before = read_file(b.dir / "env.txt");
    EXPECT_NE(before.find("tavrin_ver=1.4.2\n"), std::string::npos);
    b.command("setenv firmware_updates 8");
    EXPECT_EQ(read_file(b.dir / "env.txt"), before);  // an updater that stops here saved nothing
    EXPECT_EQ(b.command("saveenv"),
              "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...Writing to SPI "
              "flash...done\r\nOK\r\n=> ");
    // Read back through the parser: the changed variable is new and the untouched one was written
    // along with it.
    const auto saved = kelo2sim::read_environment_file(b.dir / "env.txt");
    EXPECT_EQ(saved.get("firmware_updates"), "8");
    EXPECT_EQ(saved.get("tavrin_ver"), "1.4.2");
}

TEST(SimEnvironment, SlowSaveenvFinishesLateAndHoldsInputMeanwhile) {
    kelo2sim::InstrumentFaults faults;
    faults.boot_loader.saveenv_delay = 2500ms;
    Bench b(faults);
    b.to_console();
    b.command("setenv x 1");
    // Everything after the first CR arrives while the save is still going on, and has to wait.
    b.type("saveenv\r\nprintenv x\r");
    EXPECT_EQ(b.output(), "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...");
    // The new value reaches the file at the end of the delay, not at its beginning.
    EXPECT_FALSE(kelo2sim::read_environment_file(b.dir / "env.txt").get("x"));
    b.wait(2400ms);
    EXPECT_EQ(b.output(), "");
    // 2400 ms and 100 ms make up the delay of 2500 ms exactly, so the save ends at this step.
    b.wait(100ms);
    // The held input is then handled in the order typed: the LF as an empty line, which does not
    // repeat saveenv, and after it the printenv.
    EXPECT_EQ(b.output(),
              "Writing to SPI flash...done\r\nOK\r\n=> \r\n=> printenv x\r\nx=1\r\n=> ");
    EXPECT_EQ(kelo2sim::read_environment_file(b.dir / "env.txt").get("x"), "1");
}

TEST(SimEnvironment, AnExistingFileWinsOverTheInitialValues) {
    TempDir dir;
    write_file(dir / "env.txt", "tavrin_ver=9.9\nfirmware_updates=41\n");
    kelo2sim::Environment initial({{"tavrin_ver", "1.0"}, {"bootcmd", "x"}});
    // The file replaces the initial values as a whole and is not merged with them, so bootcmd
    // stays undefined.
    const kelo2sim::SavedEnvironment saved(dir / "env.txt", initial);
    EXPECT_EQ(saved.get().get("tavrin_ver"), "9.9");
    EXPECT_FALSE(saved.get().get("bootcmd"));
    // Without a file one is created from the initial values. It is sorted by name, not in the
    // order given.
    const kelo2sim::SavedEnvironment fresh(dir / "new.txt", initial);
    EXPECT_EQ(read_file(dir / "new.txt"), "bootcmd=x\ntavrin_ver=1.0\n");
}

TEST(SimEnvironment, ABrokenFileIsRefusedWithItsLine) {
    TempDir dir;
    write_file(dir / "env.txt", "a=1\n\nno equals sign\n");
    try {
        kelo2sim::read_environment_file(dir / "env.txt");
        // Reached only if nothing was thrown.
        FAIL();
    } catch (const kelo2sim::SimError& e) {
        EXPECT_NE(std::string(e.what()).find(":3:"), std::string::npos) << e.what();
    }
}

// --- SPI flash -----------------------------------------------------------

TEST(SimFlash, FileStartsErasedAndAWrongSizeIsRefused) {
    TempDir dir;
    kelo2sim::Flash flash(dir / "f.bin");
    EXPECT_EQ(read_file(dir / "f.bin"), std::string(kelo2sim::Flash::size, '\xFF'));
    // Three bytes are no flash of the expected size. The file is refused rather than filled up.
    write_file(dir / "short.bin", "abc");
    EXPECT_THROW(kelo2sim::Flash(dir / "short.bin"), kelo2sim::SimError);
}

TEST(SimFlash, WritingOnlyClearsBitsAndReachesTheFileAtOnce) {
    TempDir dir;
    kelo2sim::Flash flash(dir / "f.bin");
    flash.write(0x10000, "\x0F\xF0");
    // A second write without an erase gives the AND of both: 0x0F and 0x3C make 0x0C, 0xF0 and
    // 0x3C make 0x30. The third byte was not written and is still 0xFF.
    flash.write(0x10000, "\x3C\x3C");
    EXPECT_EQ(read_file(dir / "f.bin", 0x10000, 3), std::string("\x0C\x30\xFF"));
    // One erase unit of 64 KiB, which sets the bits again that writing had cleared.
    flash.erase(0x10000, 0x10000);
    EXPECT_EQ(read_file(dir / "f.bin", 0x10000, 2), "\xFF\xFF");
}

TEST(SimFlash, SfNeedsAProbeFirst) {
    Bench b;
    b.to_console();
    // The restart has left no flash selected, so the erase is turned away before its range
    // matters.
    EXPECT_EQ(b.command("sf erase C00000 +10"),
              "sf erase C00000 +10\r\nNo SPI flash selected. Please run `sf probe'\r\n=> ");
}

TEST(SimFlash, EraseRoundsUpAndReportsLikeTheRealOne) {
    struct Case {
        std::string args;
        std::string reply;
    };
    // With a plus the length is rounded up to 64 KiB: 0x108048 becomes 0x110000, which is 1114112
    // bytes. Without it, a length that is not a multiple is an error. The offset is not rounded in
    // either form, and a length of zero brings no message at all.
    const std::vector<Case> cases = {
        {"C00000 +108048", "SF: 1114112 bytes @ 0xc00000 Erased: OK\r\n"},
        {"$off +$len", "SF: 65536 bytes @ 0xe00000 Erased: OK\r\n"},
        {"0x400000 +1", "SF: 65536 bytes @ 0x400000 Erased: OK\r\n"},
        {"400000 20000", "SF: 131072 bytes @ 0x400000 Erased: OK\r\n"},
        {"0 +10000", "SF: 65536 bytes @ 0 Erased: OK\r\n"},  // C's %#x writes zero bare
        {"400000 1000",
         "SF: Erase offset/length not multiple of erase size\r\n"
         "SF: 4096 bytes @ 0x400000 Erased: ERROR\r\n"},
        {"401000 +1",
         "SF: Erase offset/length not multiple of erase size\r\n"
         "SF: 65536 bytes @ 0x401000 Erased: ERROR\r\n"},
        {"FF0000 +20000", "ERROR: attempting erase past flash size (0x1000000)\r\n"},
        {"400000 +0", ""},
    };
    for (const Case& c : cases) {
        Bench b;
        b.to_console();
        b.command("sf probe");
        // For the row that uses variables: the length 800 is 2048 bytes, rounded up to one unit of
        // 65536.
        b.command("setenv off E00000");
        b.command("setenv len 800");
        b.flash.write(0x400000, std::string(0x20000, '\0'));
        b.flash.write(0xc00000, std::string(0x110000, '\0'));
        const std::string line = "sf erase " + c.args;
        EXPECT_EQ(b.command(line), line + "\r\n" + c.reply + "=> ") << line;
    }
}

TEST(SimFlash, EraseClearsExactlyTheRoundedRegion) {
    Bench b;
    b.to_console();
    b.command("sf probe");
    // One unit more than the erase will cover, so an erase that goes too far shows.
    b.flash.write(0xc00000, std::string(0x120000, '\0'));
    b.command("sf erase C00000 +108048");
    const Bytes flash = read_file(b.dir / "flash.bin");
    EXPECT_EQ(flash.substr(0xc00000, 0x110000), std::string(0x110000, '\xFF'));
    // 0xc00000 plus the rounded 0x110000 is 0xd10000. The unit that starts there keeps its zeros.
    EXPECT_EQ(flash.substr(0xd10000, 0x10000), std::string(0x10000, '\0'));
}

TEST(SimFlash, WriteCopiesRamIntoTheFlashFile) {
    Bench b;
    b.to_console();
    const std::string image = pattern_data(3000);
    b.load(0x1000, image);
    b.command("sf probe");
    b.command("setenv apu0_addr 1000");
    b.command("setenv apu0_off C00000");
    b.command("setenv apu0_len BB8");
    EXPECT_EQ(b.command("sf erase $apu0_off +$apu0_len"),
              "sf erase $apu0_off +$apu0_len\r\nSF: 65536 bytes @ 0xc00000 Erased: OK\r\n=> ");
    // With CR LF the write runs twice. The second one changes nothing, since the AND of equal data
    // is that data.
    b.type("sf write $apu0_addr $apu0_off $apu0_len\r\n");
    EXPECT_EQ(
        b.output(),
        "sf write $apu0_addr $apu0_off $apu0_len\r\n"
        "device 0 offset 0xc00000, size 0xbb8\r\nSF: 3000 bytes @ 0xc00000 Written: OK\r\n=> "
        "\r\ndevice 0 offset 0xc00000, size 0xbb8\r\nSF: 3000 bytes @ 0xc00000 Written: OK\r\n=> ");
    const Bytes flash = read_file(b.dir / "flash.bin");
    EXPECT_EQ(flash.substr(0xc00000, 3000), image);
    // The byte after the image is still erased, so the fill of the last block was not written.
    EXPECT_EQ(flash[0xc00000 + 3000], '\xFF');
}

TEST(SimFlash, WriteOverAnUnerasedRegionLeavesTheAndOfBoth) {
    Bench b;
    b.to_console();
    b.load(0x1000, std::string(1024, '\x0F'));
    b.command("sf probe");
    b.flash.write(0x20000, std::string(1024, '\x3C'));
    // The report is OK although the flash does not hold the image afterwards: writing does not
    // compare.
    EXPECT_NE(b.command("sf write 1000 20000 400").find("Written: OK"), std::string::npos);
    EXPECT_EQ(b.flash.read(0x20000, 1024), std::string(1024, '\x0C'));
}

TEST(SimFlash, WriteRefusesRangesOutsideFlashOrRam) {
    Bench b;
    b.to_console();
    b.command("sf probe");
    // 0xFFF000 plus 0x2000 is 0x1001000, past the end at 0x1000000.
    EXPECT_EQ(b.command("sf write 1000 FFF000 2000"),
              "sf write 1000 FFF000 2000\r\ndevice 0 offset 0xfff000, size 0x2000\r\n"
              "ERROR: attempting write past flash size (0x1000000)\r\n=> ");
    // The memory has 1024 MiB, so 3FFFFFFF is its last byte and the second byte of the range lies
    // outside.
    EXPECT_NE(b.command("sf write 3FFFFFFF 0 2").find("outside DRAM"), std::string::npos);
}

TEST(SimFlash, StatusFaultsReportTheWordAndLeaveTheFlashAlone) {
    kelo2sim::InstrumentFaults faults;
    faults.boot_loader.erase_status = "ERROR";
    faults.boot_loader.write_status = "ok";
    Bench b(faults);
    b.to_console();
    // Zeros in memory and 0x12 in the flash: a write or an erase that took place in spite of the
    // fault would change the bytes checked at the end.
    b.load(0x1000, std::string(1024, '\0'));
    b.command("sf probe");
    b.flash.write(0x400000, "\x12");
    EXPECT_EQ(b.command("sf erase 400000 +400"),
              "sf erase 400000 +400\r\nSF: 65536 bytes @ 0x400000 Erased: ERROR\r\n=> ");
    // The status comes out in the letters given, in lower case here, as a client may tell "ok"
    // from "OK".
    EXPECT_EQ(b.command("sf write 1000 410000 400"),
              "sf write 1000 410000 400\r\ndevice 0 offset 0x410000, size 0x400\r\n"
              "SF: 1024 bytes @ 0x410000 Written: ok\r\n=> ");
    const Bytes flash = read_file(b.dir / "flash.bin");
    EXPECT_EQ(flash[0x400000], '\x12');
    EXPECT_EQ(flash[0x410000], '\xFF');
}

// --- loadx ---------------------------------------------------------------

TEST(SimLoadx, ReceivesCrcBlocksIntoRam) {
    Bench b;
    b.to_console();
    b.type("loadx 1000\r\n");
    EXPECT_EQ(
        b.output(),
        "loadx 1000\r\n## Ready for binary (xmodem) download to 0x00001000 at 115200 bps...\r\nC");
    // 1096 bytes are one full block and 72 bytes, so the second block carries fill that must not
    // be counted.
    const std::string image = pattern_data(1096);
    b.type(block(1, image.substr(0, 1024)));
    EXPECT_EQ(b.output(), std::string(1, ack));
    b.type(block(2, filled(image.substr(1024))));
    EXPECT_EQ(b.output(), std::string(1, ack));
    b.type(std::string(1, eot));
    // The end of the data is acknowledged with two ACKs. The total is the trimmed 1096 bytes, not
    // the 2048 that were sent.
    EXPECT_EQ(b.output(), std::string(2, ack) +
                              "## Total Size      = 0x00000448 = 1096 Bytes\r\n"
                              "## Start Addr      = 0x00001000\r\n=> ");
    EXPECT_EQ(b.instrument.ram().read(0x1000, 1096), image);
    // The transfer leaves its length in a variable, in hex without a prefix: 1096 is 448.
    EXPECT_EQ(b.command("printenv filesize"), "printenv filesize\r\nfilesize=448\r\n=> ");
}

TEST(SimLoadx, AsksAgainAfterEachFourSecondsOfSilenceThenGivesUp) {
    Bench b;
    b.to_console();
    // The first request comes at once and is taken away here with the echo.
    b.command("loadx 10000000");
    b.wait(3900ms);
    EXPECT_EQ(b.output(), "");
    b.wait(100ms);
    EXPECT_EQ(b.output(), "C");
    b.wait(4s);
    EXPECT_EQ(b.output(), "C");
    // Eight more periods of four seconds. Seven of them end in a request and the eighth in the
    // timeout, 40 s after the first request.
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
    // 19 rounds of two seconds make 38 s, just short of the timeout. If the noise restarted the
    // count, the transfer would outlive the 40 s.
    for (int i = 0; i < 19; ++i) {
        b.type("syst:rest\r\n");
        b.wait(2s);
    }
    EXPECT_EQ(b.output().find("Timed out"), std::string::npos);
    b.wait(2s);
    EXPECT_TRUE(
        b.output().ends_with("Timed out\r\n## Total Size      = 0x00000000 = 0 Bytes\r\n"
                             "## Start Addr      = 0x00001000\r\n=> "));
    // The noise was swallowed by the transfer, so nothing of it turns up on the command line now.
    EXPECT_EQ(b.command("printenv tavrin_ver"), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimLoadx, SumModeAsksWithNakAndTakesSumBlocks) {
    kelo2sim::XmodemFaults xmodem;
    xmodem.nak_mode = true;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    // In this mode the request is a NAK instead of the letter C.
    EXPECT_TRUE(b.command("loadx 1000").ends_with(std::string(1, nak)));
    const std::string data = pattern_data(1024);
    b.type(block(1, data, /*crc=*/true));  // one byte too long for sum mode: damaged
    EXPECT_EQ(b.output(), std::string(1, nak));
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
    const std::string data = pattern_data(128 + 1024);
    b.type(block(1, data.substr(0, 128)));
    b.type(block(2, data.substr(128)));
    b.type(std::string(1, eot));
    // Two ACKs for the blocks and two for the end. Both block sizes may be mixed in one transfer.
    EXPECT_EQ(b.output().substr(0, 4), std::string(4, ack));
    // The second block has to follow directly after the 128 bytes of the first, at 0x2080, and not
    // at a multiple of 1024.
    EXPECT_EQ(b.instrument.ram().read(0x2000, data.size()), data);
}

TEST(SimLoadx, AnswersBadBlocksWithARequestAndRepeatsWithAck) {
    const std::string one = pattern_data(1024, 1), two = pattern_data(1024, 2);
    std::string bad_crc = block(1, one);
    // One flipped bit in the last CRC byte, while number and data are right.
    bad_crc.back() ^= 1;
    std::string bad_complement = block(1, one);
    // Byte 2 is the complement of the number. For block 1 it should be 0xFE.
    bad_complement[2] = 0;
    struct Case {
        std::string name;
        std::vector<std::string> sent;
        std::string replies;
    };
    // A refused block is asked for again with C and does not advance the count, so the right block
    // can follow. A repeated block is acknowledged but not stored twice. "\x06" and "C" are
    // separate literals because the escape would otherwise take the C as another hex digit.
    const std::vector<Case> cases = {
        {"bad CRC", {bad_crc, block(1, one), block(2, two)}, "C\x06\x06"},
        {"bad complement", {bad_complement, block(1, one), block(2, two)}, "C\x06\x06"},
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
        // Whatever went wrong on the way, both blocks end up in memory once and in order.
        EXPECT_EQ(b.instrument.ram().read(0x1000, 2048), one + two) << c.name;
    }
}

TEST(SimLoadx, AStalledBlockIsDroppedAfterASecond) {
    Bench b;
    b.to_console();
    b.command("loadx 1000");
    const std::string whole = block(1, pattern_data(1024));
    // 500 of 1029 bytes, and then silence: the receiver is left in the middle of the block.
    b.type(whole.substr(0, 500));
    b.wait(999ms);
    EXPECT_EQ(b.output(), "");
    b.wait(1ms);
    EXPECT_EQ(b.output(), "C");
    // The whole block is accepted, so the 500 bytes are really gone. If they were kept, the new
    // ones would be taken as the rest of the old block.
    b.type(whole);
    EXPECT_EQ(b.output(), std::string(1, ack));
}

TEST(SimLoadx, TrailingFillIsDroppedOnlyAfterThreeFillBytes) {
    struct Case {
        std::string last_block_data;
        std::string kept;
    };
    const std::string head = pattern_data(100);
    // Two fill bytes at the end count as data and three do not: 1022 bytes plus two stay 1024,
    // while 1021 plus three become 1021. Once the trimming starts it takes the whole run,
    // including two such bytes of the image's own, and a block of nothing but fill leaves zero
    // bytes.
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
    // 1024 bytes in all, of which the 24 at the end look like fill although they belong to the
    // image.
    const std::string first = std::string(1000, 'a') + std::string(24, '\x1A');
    const std::string second = pattern_data(1024);
    b.load(0x1000, first + second);
    // The second block starts at byte 1000 and not at 1024, so 2024 bytes arrive instead of 2048.
    EXPECT_EQ(b.instrument.ram().read(0x1000, 2024), std::string(1000, 'a') + second);
}

TEST(SimLoadx, TwoCansCancelAndTheLfAfterLoadxIsIgnored) {
    Bench b;
    b.to_console();
    b.type("loadx 1000\r\n");
    b.output();
    b.type(block(1, pattern_data(1024)));
    // The cancel is not acknowledged. The block taken before it stays in memory and is counted in
    // the total.
    b.type(std::string(2, can));
    EXPECT_EQ(b.output(), std::string(1, ack) +
                              "Cancelled\r\n## Total Size      = 0x00000400 = 1024 Bytes\r\n"
                              "## Start Addr      = 0x00001000\r\n=> ");
    EXPECT_EQ(b.command("printenv tavrin_ver"), "printenv tavrin_ver\r\ntavrin_ver=1.4.2\r\n=> ");
}

TEST(SimLoadx, RefusesAnAddressOutsideRam) {
    Bench b;
    b.to_console();
    // 1024 MiB end just below this address. The refusal comes before any request, so the prompt is
    // back at once.
    EXPECT_EQ(b.command("loadx 40000000"),
              "loadx 40000000\r\n## Error: 0x40000000 lies outside DRAM (1024 MiB)\r\n=> ");
}

TEST(SimLoadxFaults, NakBlockRefusesThatBlockTheGivenTimes) {
    kelo2sim::XmodemFaults xmodem;
    xmodem.refuse_block = 2;
    xmodem.refuse_count = 3;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    b.command("loadx 1000");
    const std::string one = pattern_data(1024, 1), two = pattern_data(1024, 2);
    b.type(block(1, one));
    // Block 2 is sent four times: it is refused three times with NAK though it is intact, and then
    // taken.
    for (int i = 0; i < 4; ++i) b.type(block(2, two));
    EXPECT_EQ(b.output(), "\x06\x15\x15\x15\x06");
    b.type(std::string(1, eot));
    b.output();
    EXPECT_EQ(b.instrument.ram().read(0x1000, 2048), one + two);
}

TEST(SimLoadxFaults, LateAckHoldsTheAckAndTheInputBehindIt) {
    kelo2sim::XmodemFaults xmodem;
    xmodem.late_ack_block = 1;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    b.command("loadx 1000");
    const std::string one = pattern_data(1024, 1);
    b.type(block(1, one));
    b.wait(1s);
    EXPECT_EQ(b.output(), "");
    // The repeat is held back together with the overdue answer, since the receiver handles nothing
    // until that is out.
    b.type(block(1, one));  // the sender gave up waiting and sent it again
    b.wait(499ms);
    EXPECT_EQ(b.output(), "");
    // 1 s, 499 ms and 1 ms make the 1.5 s after which the held ACK is sent when no other delay is
    // set.
    b.wait(1ms);
    EXPECT_EQ(b.output(), "\x06\x06");  // the late ACK, then the repeat's
}

TEST(SimLoadxFaults, CanCancelsInPlaceOfTheSecondRequest) {
    kelo2sim::XmodemFaults xmodem;
    xmodem.cancel = true;
    Bench b(with_xmodem(xmodem));
    b.to_console();
    EXPECT_TRUE(b.command("loadx 1000").ends_with("C"));
    // The first request looks normal. After the usual four seconds two CANs come instead of the
    // second one, and the console returns without any data.
    b.wait(4s);
    const Bytes reply = b.output();
    EXPECT_TRUE(reply.starts_with(std::string(2, can) + "Cancelled\r\n")) << reply;
    EXPECT_TRUE(reply.ends_with("=> "));
}

// --- faults of the whole instrument -------------------------------------

TEST(SimFaults, SilentNeverAnswers) {
    kelo2sim::InstrumentFaults faults;
    faults.silent = true;
    Bench b(faults);
    // The opening of an update, with waits long enough for the boot chain to speak if it were
    // going to.
    for (const char* line : {"syst:rest\r\n", "stop\r\n", "stop\r\n", "printenv tavrin_ver\r\n"}) {
        b.type(line);
        b.wait(2s);
    }
    EXPECT_EQ(b.output(), "");
}

TEST(SimFaults, ChatterLeavesNoSilentSecond) {
    kelo2sim::InstrumentFaults faults;
    faults.chatter = true;
    Bench b(faults);
    // 20 s in steps of half a second, with output in each one. A client that waits for a second of
    // silence would not get it.
    for (int i = 0; i < 40; ++i) {
        b.wait(500ms);
        EXPECT_NE(b.output(), "") << i;
    }
    // The status lines go on after the restart, so a boot in progress does not silence them.
    b.type("syst:rest\r\n");
    b.wait(500ms);
    EXPECT_NE(b.output().find("kelo2: status"), std::string::npos);
}

// --- a whole update, as the updater drives it ---------------------------

TEST(SimUpdate, AWholeUpdateLeavesImagesAndVariablesInTheFiles) {
    Bench b;
    b.to_console();
    b.type("printenv tavrin_ver\r\n");
    b.type("sf probe\r\n");
    struct Image {
        std::string prefix;
        std::uint32_t dram, flash;
        std::string data;
    };
    // apu0 and pl are loaded to the same address in memory. Each image therefore has to be in the
    // flash before the next one is loaded.
    const std::vector<Image> images = {
        {"apu0", 0x1000, 0xC00000, pattern_data(3000, 1)},
        {"apu1", 0x10000000, 0xE00000, pattern_data(2048, 2)},
        {"pl", 0x1000, 0x400000, pattern_data(1500, 3)},
    };
    for (const Image& image : images) {
        b.output();
        b.type(fmt::format("loadx {:X}\r\n", image.dram));
        b.wait(4s);  // the updater's drain swallows the first request
        ASSERT_EQ(b.output().back(), 'C');
        for (std::size_t at = 0, n = 1; at < image.data.size(); at += 1024, ++n)
            b.type(block(static_cast<unsigned>(n), filled(image.data.substr(at, 1024))));
        b.type(std::string(1, eot));
        ASSERT_NE(b.output().find(fmt::format("= {} Bytes", image.data.size())), std::string::npos);
        // The numbers are sent in hex without a prefix, the form in which the console reads them.
        b.type(
            fmt::format("setenv {0}_addr {1:X}\r\nsetenv {0}_off {2:X}\r\nsetenv {0}_len {3:X}\r\n",
                        image.prefix, image.dram, image.flash, image.data.size()));
        b.output();
        // The $ is plain text to fmt and stays in front of the prefix: "$apu0_off +$apu0_len". The
        // loader fills in the values set just before.
        b.type(fmt::format("sf erase ${0}_off +${0}_len\r\n", image.prefix));
        ASSERT_NE(b.output().find("Erased: OK"), std::string::npos);
        b.type(fmt::format("sf write ${0}_addr ${0}_off ${0}_len\r\n", image.prefix));
        ASSERT_NE(b.output().find("Written: OK"), std::string::npos);
    }
    b.type("setenv bootcmd run boot_full\r\n");
    b.type("printenv firmware_updates\r\n");
    EXPECT_NE(b.output().find("firmware_updates=0\r\n"), std::string::npos);
    // The counter is read first and then set to one more than it was.
    b.type("setenv firmware_updates 1\r\n");
    b.type("saveenv\r\n");
    EXPECT_NE(b.output().find("Writing to SPI flash...done\r\nOK\r\n=> "), std::string::npos);
    // After saveenv, because the restart drops variables that were not saved.
    b.type("reset\r\n");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::restarting);

    std::vector<kelo2sim::ImageCheck> image_checks;
    std::vector<kelo2sim::VariableCheck> variable_checks = {{"bootcmd", "run boot_full"},
                                                            {"firmware_updates", "1"}};
    for (const Image& image : images) {
        // The images are written out again, since the verdict compares the flash with files. From
        // here on the check relies on the files alone and not on the running instrument.
        write_file(b.dir / image.prefix, image.data);
        image_checks.push_back({image.flash, b.dir / image.prefix});
        variable_checks.push_back({image.prefix + "_addr", fmt::format("{:X}", image.dram)});
        variable_checks.push_back({image.prefix + "_off", fmt::format("{:X}", image.flash)});
        variable_checks.push_back({image.prefix + "_len", fmt::format("{:X}", image.data.size())});
    }
    std::ostringstream verdict;
    EXPECT_TRUE(kelo2sim::check_instrument(b.dir / "flash.bin", b.dir / "env.txt", image_checks,
                                           variable_checks, verdict))
        << verdict.str();
}

// --- verdict -------------------------------------------------------------

TEST(SimVerdict, NamesWhatIsWrong) {
    TempDir dir;
    {
        // The inner block ends the life of the flash object before the verdict opens its file.
        kelo2sim::Flash flash(dir / "flash.bin");
        flash.write(0x400000, "good image");
        flash.write(0xC00000, "bad image");
    }
    write_file(dir / "good", "good image");
    // The last letter differs, at byte 8 counted from zero: e is 0x65 and E is 0x45.
    write_file(dir / "bad", "bad imagE");
    write_file(dir / "absent-in-flash", "xyz");
    write_file(dir / "env.txt", "bootcmd=run boot_full\nfirmware_updates=7\n");
    std::ostringstream out;
    // Five images and three variables make eight checks. The first image and bootcmd are right, so
    // six fail. 0xFFFFFF is the last byte of the flash, where ten bytes do not fit.
    const bool ok = kelo2sim::check_instrument(
        dir / "flash.bin", dir / "env.txt",
        {{0x400000, dir / "good"},
         {0xC00000, dir / "bad"},
         {0xE00000, dir / "absent-in-flash"},
         {0xFFFFFF, dir / "good"},
         {0, dir / "missing"}},
        {{"bootcmd", "run boot_full"}, {"firmware_updates", "8"}, {"pl_len", "5DC"}}, out);
    EXPECT_FALSE(ok);
    const std::string text = out.str();
    // Each text is looked for on its own, so the order of the report is not fixed by this test.
    for (const std::string& expected : std::vector<std::string>{
             "  OK     " + (dir / "good").string() + " (10 bytes) at 0x400000\n",
             "differs first at byte 8 (flash 0x65, image 0x45)",
             "the region is erased (all bytes 0xFF)", "does not fit in the flash there",
             "cannot read the image file", "  OK     bootcmd=run boot_full\n",
             "  WRONG  firmware_updates=8: is firmware_updates=7\n",
             "  WRONG  pl_len=5DC: not defined\n", "Verdict: NOT in place: 6 of 8 checks failed\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
}

TEST(SimVerdict, MissingFilesFailEveryCheckThatNeedsThem) {
    TempDir dir;
    write_file(dir / "image", "x");
    std::ostringstream out;
    EXPECT_FALSE(kelo2sim::check_instrument(dir / "no-flash", dir / "no-env", {{0, dir / "image"}},
                                            {{"a", "b"}}, out));
    EXPECT_NE(out.str().find("2 of 2 checks failed"), std::string::npos) << out.str();
    // Flash and SavedEnvironment create a file that is not there. The verdict must not, or it
    // would judge an instrument that it has just made up.
    EXPECT_FALSE(fs::exists(dir / "no-flash"));
    EXPECT_FALSE(fs::exists(dir / "no-env"));
}

// --- command line ----------------------------------------------------------

TEST(SimOptions, ParsesEveryOption) {
    // A value may stand in the next argument or after an equals sign. A block fault takes two
    // numbers with a colon: 3:20 is block 3 refused 20 times, and 2:0.25 is block 2 answered a
    // quarter of a second late.
    const auto o = kelo2sim::parse_sim_options({"--flash",
                                                "f.bin",
                                                "--env=e.txt",
                                                "--tavrin-ver",
                                                "2.0.1",
                                                "--firmware-updates",
                                                "7",
                                                "--bootcmd",
                                                "run x",
                                                "--setenv",
                                                "extra=a=b",
                                                "--no-firmware-updates",
                                                "--silent",
                                                "--chatter",
                                                "--nak-mode",
                                                "--nak-block",
                                                "3:20",
                                                "--can",
                                                "--late-ack",
                                                "2:0.25",
                                                "--erase-status",
                                                "ERROR",
                                                "--write-status",
                                                "ok",
                                                "--slow-saveenv",
                                                "1.5",
                                                "--wire-baud",
                                                "921600",
                                                "--exit-with-parent",
                                                "-v"});
    EXPECT_EQ(o.flash_file, "f.bin");
    EXPECT_EQ(o.environment_file, "e.txt");
    EXPECT_EQ(o.initial_environment.get("tavrin_ver"), "2.0.1");
    EXPECT_EQ(o.initial_environment.get("firmware_updates"), "7");
    EXPECT_EQ(o.initial_environment.get("bootcmd"), "run x");
    // Split at the first equals sign, so the value may contain further ones.
    EXPECT_EQ(o.initial_environment.get("extra"), "a=b");
    EXPECT_TRUE(o.faults.no_firmware_updates && o.faults.silent && o.faults.chatter);
    const auto& x = o.faults.boot_loader.xmodem;
    EXPECT_TRUE(x.nak_mode && x.cancel);
    EXPECT_EQ(x.refuse_block, 3u);
    EXPECT_EQ(x.refuse_count, 20u);
    EXPECT_EQ(x.late_ack_block, 2u);
    // Seconds on the command line become milliseconds here: 0.25 is 250, and the 1.5 of the slow
    // save below is 1500.
    EXPECT_EQ(x.late_ack_delay, 250ms);
    EXPECT_EQ(o.faults.boot_loader.erase_status, "ERROR");
    EXPECT_EQ(o.faults.boot_loader.write_status, "ok");
    EXPECT_EQ(o.faults.boot_loader.saveenv_delay, 1500ms);
    EXPECT_EQ(o.wire_baud, 921600u);
    EXPECT_TRUE(o.exit_with_parent && o.verbose && !o.check);
}

TEST(SimOptions, ParsesTheVerdictMode) {
    const auto o = kelo2sim::parse_sim_options({"--check", "--flash", "f", "--env", "e", "--image",
                                                "0xC00000:a/cpu0.bin", "--image", "400000:c:d",
                                                "--expect", "bootcmd=run boot_full"});
    EXPECT_TRUE(o.check);
    ASSERT_EQ(o.images.size(), 2u);
    // The offset is hexadecimal with or without 0x.
    EXPECT_EQ(o.images[0].offset, 0xC00000u);
    EXPECT_EQ(o.images[0].file, "a/cpu0.bin");
    // Split at the first colon, so a file name may contain one.
    EXPECT_EQ(o.images[1].file, "c:d");
    ASSERT_EQ(o.expected.size(), 1u);
    EXPECT_EQ(o.expected[0].value, "run boot_full");
}

TEST(SimOptions, RefusesBadCommandLines) {
    // Among them are an option without its value, a switch with one, numbers out of range and
    // unreadable ones. --check needs something to check and the file that the check reads: the
    // flash for an image, the environment for a variable. --expect belongs to --check alone.
    const std::vector<std::vector<std::string>> bad = {
        {"--nope"},
        {"--flash"},
        {"--silent=yes"},
        {"--nak-block", "0"},
        {"--nak-block", "2:x"},
        {"--late-ack", "x"},
        {"--wire-baud", "9"},
        {"--slow-saveenv", "-1"},
        {"--erase-status", ""},
        {"--setenv", "=x"},
        {"--setenv", "novalue"},
        {"--check"},
        {"--check", "--image", "0:x"},
        {"--check", "--expect", "a=b"},
        {"--check", "--flash", "f", "--image", "zz:x"},
        {"--expect", "a=b", "--env", "e"},
    };
    // These have to be usage errors and no other kind of exception.
    for (const auto& args : bad)
        EXPECT_THROW(kelo2sim::parse_sim_options(args), kelo2sim::UsageError) << args[0];
}

TEST(SimLinePacer, PacesBytesAtTheBaudRate) {
    using Nanos = std::chrono::nanoseconds;
    kelo2sim::LinePacer pacer(9600);  // 1.0417 ms a byte
    // An idle line at this rate lets one byte go, as the second one would reach too far ahead.
    EXPECT_EQ(pacer.allowance(Nanos(0)), 1u);
    pacer.sent(10, Nanos(0));
    EXPECT_EQ(pacer.allowance(Nanos(0)), 0u);
    // Ten bytes fill the line for 10.4 ms. The next byte may be handed over a little before that
    // has passed, so the time lies between 9 and 10 ms.
    EXPECT_GT(pacer.next_free(), Nanos(9ms));
    EXPECT_LT(pacer.next_free(), Nanos(10ms));
    EXPECT_EQ(pacer.allowance(std::chrono::seconds(1)), 1u);  // an idle line saves no credit
    kelo2sim::LinePacer fast(921600);
    // At ten bits a byte this is 92160 bytes a second. 2 ms of that are 184.3 bytes, and the
    // fraction is dropped.
    EXPECT_EQ(fast.allowance(Nanos(0)), 184u);  // 2 ms ahead
}

// --- the program ------------------------------------------------------------

// Reads from fd until the text contains `wanted`, for at most 5 s.
std::string read_until(int fd, std::string_view wanted) {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + 5s;
    // The text is searched as a whole after each read, so the wanted words may arrive in pieces.
    // On a timeout the caller gets what has come so far and has to check it.
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Short waits of 100 ms, so the time limit is looked at again even when nothing arrives.
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // The other end is closed or the read failed: waiting longer would bring nothing.
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

TEST(SimProgram, RealTimeServesTheConsoleOnItsPtyAndStopsOnSigterm) {
    TempDir dir;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string flash = (dir / "flash.bin").string(), env = (dir / "env.txt").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's standard output goes into the pipe, through which the program tells the name
        // of its terminal.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The cast gives the end mark the type of a pointer, which an argument list of open length
        // does not do by itself.
        execl(KELO2_SIM_EXE, KELO2_SIM_EXE, "--flash", flash.c_str(), "--env", env.c_str(),
              "--tavrin-ver", "3.1.4", "--exit-with-parent", static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit leaves without running the exit
        // handlers that the child has copied from the test.
        _exit(127);
    }
    // As long as the parent held the writing end too, the pipe would not report its end if the
    // child died early.
    close(out[1]);
    const std::string first = read_until(out[0], "\n");
    close(out[0]);
    ASSERT_TRUE(first.starts_with("/dev/pts/")) << first;
    // The first line without its line end is the path of the terminal, which is opened like a
    // serial port.
    const std::string device = first.substr(0, first.find('\n'));

    // O_NOCTTY keeps the opened terminal from becoming the controlling terminal of the test.
    const int port = open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0) << device;
    termios settings{};
    tcgetattr(port, &settings);
    // Raw mode turns off the terminal's own echo and its changes to CR and LF, so the bytes
    // compared are those of the simulator.
    cfmakeraw(&settings);
    tcsetattr(port, TCSANOW, &settings);
    const auto send = [&](std::string_view line) {
        // The whole line must go out in one write. A failure here ends the lambda and not the
        // test.
        ASSERT_EQ(write(port, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    send("syst:rest\r\n");
    // Time is real in this test, so each step waits for the text of the stage it needs before it
    // sends on.
    EXPECT_NE(read_until(port, "enter U-Boot\r\n").find("First Stage"), std::string::npos);
    send("stop\r\n");
    EXPECT_NE(read_until(port, "to abort\r\n").find("U-Boot"), std::string::npos);
    send("stop");
    EXPECT_NE(read_until(port, "=> ").find("=> "), std::string::npos);
    // A CR alone, as an LF would repeat the command and bring a second answer.
    send("printenv tavrin_ver\r");
    EXPECT_EQ(read_until(port, "ver=3.1.4\r\n=> "),
              "printenv tavrin_ver\r\ntavrin_ver=3.1.4\r\n=> ");
    close(port);

    kill(child, SIGTERM);
    int status = 0;
    // Waiting for the child also clears it from the process table before the folder is removed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The program has to end by itself with code 0 on the signal. Being killed by it would not
    // count as an exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // No saveenv was sent: the value from the command line went into the file when it was created.
    EXPECT_EQ(kelo2sim::read_environment_file(dir / "env.txt").get("tavrin_ver"), "3.1.4");
}

}  // namespace
