// The simulated boot loader's environment: its commands and its file.

#include "sim/sim_bench.hpp"
#include "support/expect_throw_msg.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// Checks how the simulated console sets, expands, prints and saves variables, and how they reach a
// file. Setting a variable changes only the environment in memory; saveenv writes it to env.txt,
// and read_environment_file() reads that back. The last two tests work below the console, and
// settle what an existing, an absent and a broken file lead to.
TEST(SimEnvironment, PrintenvSetenvAndExpansion) {
    struct Case {
        std::vector<std::string> lines;
        std::string last_reply;
    };
    // Several spaces between words become one, an undefined name expands to nothing, and single
    // quotes hold back the expansion that double quotes allow. In the last case each $a stands for
    // the whole value, so two rounds of repeating it outgrow the environment, and the variable is
    // lost rather than left at its old value.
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
        // A new Bench for each case, so that a variable set in one is not there in the next.
        Bench b;
        b.to_console();
        Bytes reply;
        // Only the last reply is kept; the lines before it prepare the variables.
        for (const std::string& line : c.lines) reply = b.command(line);
        const std::string echo = c.lines.back() + "\r\n";
        // This stops the test on a mismatch, because the substr() below relies on the echo being
        // there.
        ASSERT_TRUE(reply.starts_with(echo)) << reply;
        EXPECT_EQ(reply.substr(echo.size()), c.last_reply + "=> ") << c.lines.back();
    }
}

TEST(SimEnvironment, MissingCounterFault) {
    InstrumentFaults faults;
    // With this fault the variable is missing from the start, and printenv answers as for a name
    // never set.
    faults.no_firmware_updates = true;
    Bench b(faults);
    b.to_console();
    EXPECT_EQ(b.command("printenv firmware_updates"),
              "printenv firmware_updates\r\n## Error: \"firmware_updates\" not defined\r\n=> ");
}

TEST(SimEnvironment, SaveenvWritesTheFileAndOnlySaveenvDoes) {
    Bench b;
    b.to_console();
    // The file is there before the first saveenv and already holds the initial values.
    const std::string before = read_file(b.dir / "env.txt");
    EXPECT_NE(before.find("tavrin_ver=1.4.2\n"), std::string::npos);
    b.command("setenv firmware_updates 8");
    EXPECT_EQ(read_file(b.dir / "env.txt"), before);  // an updater that stops here saved nothing
    EXPECT_EQ(b.run("saveenv"),
              "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...Writing to SPI "
              "flash...done\r\nOK\r\n=> ");
    const auto saved = read_environment_file(b.dir / "env.txt");
    EXPECT_EQ(saved.get("firmware_updates"), "8");
    EXPECT_EQ(saved.get("tavrin_ver"), "1.4.2");
}

TEST(SimEnvironment, SlowSaveenvFinishesLateAndHoldsInputMeanwhile) {
    InstrumentFaults faults;
    faults.boot_loader.saveenv_delay = 2500ms;
    Bench b(faults);
    b.to_console();
    b.command("setenv x 1");
    // Both lines arrive in one go. What follows the first CR waits until the save is over.
    b.type("saveenv\r\nprintenv x\r");
    EXPECT_EQ(b.output(), "saveenv\r\nSaving Environment to SPIFlash... Erasing SPI flash...");
    // During the erase the file still has its old content, without x.
    EXPECT_FALSE(read_environment_file(b.dir / "env.txt").get("x"));
    // The delay comes on top of the flash's time for the sector: 2 x 64 KiB
    // at 1,000,000 bytes a second, 132 ms.
    b.wait(2400ms + 132ms);
    EXPECT_EQ(b.output(), "");
    // 2500 ms + 132 ms make 2632 ms, which is reached only with these last 100 ms.
    b.wait(100ms);
    // The LF held back after saveenv brings just a new prompt: unlike crc32, saveenv is not
    // repeated by an empty line.
    EXPECT_EQ(b.output(),
              "Writing to SPI flash...done\r\nOK\r\n=> \r\n=> printenv x\r\nx=1\r\n=> ");
    EXPECT_EQ(read_environment_file(b.dir / "env.txt").get("x"), "1");
}

TEST(SimEnvironment, AnExistingFileWinsOverTheInitialValues) {
    TempDir dir;
    dir.write("env.txt", "tavrin_ver=9.9\nfirmware_updates=41\n");
    Environment initial({{"tavrin_ver", "1.0"}, {"bootcmd", "x"}});
    const SavedEnvironment saved(dir / "env.txt", initial);
    EXPECT_EQ(saved.get().get("tavrin_ver"), "9.9");
    // The file replaces the initial values as a whole; a name it lacks is not filled in from them.
    EXPECT_FALSE(saved.get().get("bootcmd"));
    const SavedEnvironment fresh(dir / "new.txt", initial);
    // Without a file the constructor writes one, sorted by name whatever the order given.
    EXPECT_EQ(read_file(dir / "new.txt"), "bootcmd=x\ntavrin_ver=1.0\n");
}

TEST(SimEnvironment, ABrokenFileIsRefusedWithItsLine) {
    TempDir dir;
    dir.write("env.txt", "a=1\n\nno equals sign\n");
    EXPECT_THROW_MSG_THAT(read_environment_file(dir / "env.txt"), SimError,
                          testing::HasSubstr(":3:"));
}

}  // namespace

}  // namespace kelo2sim
