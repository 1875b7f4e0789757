// A whole update as the updater drives it, and the verdict on the files it
// leaves.

#include "sim/sim_bench.hpp"
#include "verdict.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// --- a whole update, as the updater drives it ---------------------------

TEST(SimUpdate, AWholeUpdateLeavesImagesAndVariablesInTheFiles) {
    Bench b;
    b.to_console();
    // The updater ends its lines with CR LF. The CR runs the command and the LF, an empty line to
    // the console, repeats it, so the checks below search the output instead of comparing it
    // whole.
    b.type("printenv tavrin_ver\r\n");
    b.type("sf probe\r\n");
    struct Image {
        std::string prefix;
        std::uint32_t dram, flash;
        std::string data;
    };
    // The sizes cover a last block that is partly filled (3000 is two blocks and 952 bytes, 1500
    // is one and 476) and one that is full (2048 is two blocks).
    const std::vector<Image> images = {
        {"apu0", 0x1000, 0xC00000, sample_image(3000, 1)},
        {"apu1", 0x10000000, 0xE00000, sample_image(2048, 2)},
        {"pl", 0x1000, 0x400000, sample_image(1500, 3)},
    };
    for (const Image& image : images) {
        // Empties what earlier commands left, so that the C checked below belongs to this loadx.
        b.output();
        b.type(fmt::format("loadx {:X}\r\n", image.dram));
        b.wait(4s);  // the updater's drain swallows the first request
        ASSERT_EQ(b.output().back(), 'C');
        for (std::size_t at = 0, n = 1; at < image.data.size(); at += 1024, ++n)
            b.type(block(static_cast<unsigned>(n), filled(image.data.substr(at, 1024))));
        b.type(std::string(1, eot));
        // XMODEM carries no length: 3000 bytes arrive as three blocks, 3072 bytes, and are counted
        // as 3000 only if the trailing 0x1A fill is left out.
        ASSERT_NE(b.output().find(fmt::format("= {} Bytes", image.data.size())), std::string::npos);
        // The console reads numbers as hexadecimal, so the values go out without a prefix: 1500
        // becomes 5DC. The verdict compares these same strings later.
        b.type(
            fmt::format("setenv {0}_addr {1:X}\r\nsetenv {0}_off {2:X}\r\nsetenv {0}_len {3:X}\r\n",
                        image.prefix, image.dram, image.flash, image.data.size()));
        b.output();
        // fmt replaces only {0}, so the line reads sf erase $apu0_off +$apu0_len and the console
        // puts in the variables set above. The plus rounds the length up to whole erase sectors,
        // which 3000 bytes do not fill.
        b.type(fmt::format("sf erase ${0}_off +${0}_len\r\n", image.prefix));
        b.wait(1s);  // the flash's time, as the updater waits for it
        ASSERT_NE(b.output().find("Erased: OK"), std::string::npos);
        b.type(fmt::format("sf write ${0}_addr ${0}_off ${0}_len\r\n", image.prefix));
        b.wait(1s);  // the write and its repeat on the LF
        ASSERT_NE(b.output().find("Written: OK"), std::string::npos);
    }
    b.type("setenv bootcmd run boot_full\r\n");
    b.type("printenv firmware_updates\r\n");
    // The variable still has its default, which shows that nothing before this has set it.
    EXPECT_NE(b.output().find("firmware_updates=0\r\n"), std::string::npos);
    b.type("setenv firmware_updates 1\r\n");
    // Until this command the variables exist only in the console's memory. The verdict reads
    // env.txt, so it would not find them without it.
    b.type("saveenv\r\n");
    b.wait(1s);
    EXPECT_NE(b.output().find("Writing to SPI flash...done\r\nOK\r\n=> "), std::string::npos);
    b.type("reset\r\n");
    EXPECT_EQ(b.instrument.stage(), Instrument::Stage::restarting);

    // From here on only the files count: check_instrument gets their paths and not the instrument.
    std::vector<ImageCheck> image_checks;
    std::vector<VariableCheck> variable_checks = {{"bootcmd", "run boot_full"},
                                                  {"firmware_updates", "1"}};
    for (const Image& image : images) {
        // The reference file holds the image without its fill, so the comparison ends at the
        // image's own length.
        b.dir.write(image.prefix, image.data);
        image_checks.push_back({image.flash, b.dir / image.prefix});
        variable_checks.push_back({image.prefix + "_addr", fmt::format("{:X}", image.dram)});
        variable_checks.push_back({image.prefix + "_off", fmt::format("{:X}", image.flash)});
        variable_checks.push_back({image.prefix + "_len", fmt::format("{:X}", image.data.size())});
    }
    std::ostringstream verdict;
    EXPECT_TRUE(check_instrument(b.dir / "flash.bin", b.dir / "env.txt", image_checks,
                                 variable_checks, verdict))
        << verdict.str();
}

// --- verdict -------------------------------------------------------------

TEST(SimVerdict, NamesWhatIsWrong) {
    TempDir dir;
    {
        // The block ends the flash object's life before check_instrument opens the same file.
        Flash flash(dir / "flash.bin");
        flash.write(0x400000, "good image");
        flash.write(0xC00000, "bad image");
    }
    dir.write("good", "good image");
    dir.write("bad", "bad imagE");
    // Nothing is written to the flash for this image, so its region still reads as erased.
    dir.write("absent-in-flash", "xyz");
    dir.write("env.txt", "bootcmd=run boot_full\nfirmware_updates=7\n");
    std::ostringstream out;
    // Eight checks, five images and three variables, of which only good at 0x400000 and bootcmd
    // are right. The ten bytes of good do not fit from 0xFFFFFF on, and missing is never written.
    const bool ok = check_instrument(
        dir / "flash.bin", dir / "env.txt",
        {{0x400000, dir / "good"},
         {0xC00000, dir / "bad"},
         {0xE00000, dir / "absent-in-flash"},
         {0xFFFFFF, dir / "good"},
         {0, dir / "missing"}},
        {{"bootcmd", "run boot_full"}, {"firmware_updates", "8"}, {"pl_len", "5DC"}}, out);
    EXPECT_FALSE(ok);
    const std::string text = out.str();
    // Each fragment is searched for on its own, so the order of the report is free. In bad the
    // first eight bytes agree and byte 8, counted from 0, is e (0x65) in the flash and E (0x45) in
    // the image.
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
    dir.write("image", "x");
    std::ostringstream out;
    EXPECT_FALSE(check_instrument(dir / "no-flash", dir / "no-env", {{0, dir / "image"}},
                                  {{"a", "b"}}, out));
    EXPECT_NE(out.str().find("2 of 2 checks failed"), std::string::npos) << out.str();
    // The check must not create what it looks for. Flash makes its file where there is none, as
    // the test above relies on, so a missing one has to be noticed before that.
    EXPECT_FALSE(std::filesystem::exists(dir / "no-flash"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no-env"));
}

}  // namespace

}  // namespace kelo2sim
