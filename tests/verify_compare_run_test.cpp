// Whole runs of the program with --verify and with --compare against the fake
// boot loader in virtual time: the lines sent, the lines shown, the exit
// status, and what the instrument holds afterwards.

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "cli/main.hpp"
#include "support/boot_loader_session.hpp"
#include "support/program_on_fake.hpp"
#include "support/expect_throw_msg.hpp"
#include "support/release_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

using ::testing::ElementsAreArray;

namespace {

// The instrument of a run: the fake boot loader on a virtual clock; and the
// release's data directory.
struct ProgramRun : VirtualInstrument {
    // Without a release the data directory stays an empty path, which is enough for a run that
    // ends at its arguments, as in TogetherWithVerifyIsAUsageError.
    explicit ProgramRun(std::filesystem::path release = {}) : data_dir(std::move(release)) {}

    // Runs the program with args, the instrument's device given.
    int main(std::vector<std::string> args) { return run(output, std::move(args), data_dir); }

    // The lines shown, time stamps and transfer ETAs taken off.
    std::vector<std::string> texts() const { return plain_texts(output); }

    // Handed to the program on each call of main() as the place of the release's images and
    // version.
    std::filesystem::path data_dir;
    FakeOutput output;
};

// The lines that the updates and comparisons below expect first, in this order, before an image's
// own. Each test copies the list and appends to the copy.
const std::vector<std::string> prepare_lines{"syst:rest", "stop", "stop", "printenv tavrin_ver",
                                             "sf probe"};

// What a verified update sends and shows, and what it leaves in flash.
void expect_verified_update(const ProgramRun& run, const ReleaseDir& release) {
    // The expected lines and texts grow side by side, image by image, and are compared only once
    // complete.
    std::vector<std::string> lines = prepare_lines;
    std::vector<std::string> texts{
        "Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
        "Using serial device /dev/ttyKELO", "Rebooting device...", "Uboot version 1.4.2"};
    // The image sizes in hex, as the boot loader takes them: 3000, 2048 and 1500 bytes. The index
    // is shared with release_binaries() and release.images, so all three must keep the same order.
    const std::vector<std::string> lengths{"BB8", "800", "5DC"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Binary& app = release_binaries()[i];
        // The boot loader's variables are named after the image: "APU1" gives "apu1", "PL" gives
        // "pl". PL has to be singled out first, since substr(3) throws on a string of two
        // characters.
        const std::string stem = app.prefix == "PL" ? "pl" : "apu" + app.prefix.substr(3);
        // One text serves both checks: the flash is read back to the RAM address that the transfer
        // used, so the second question is the same as the first.
        const std::string crc = fmt::format("crc32 {:X} {}", app.dram, lengths[i]);
        // The order is the point. The first CRC-32 comes before the erase, while the old flash
        // contents still stand; the second follows the sf read, which has replaced the transferred
        // copy in RAM, so it speaks for the flash. In the formats ${0} is a plain dollar sign and
        // the stem: "$apu0_off".
        lines.insert(lines.end(),
                     {fmt::format("loadx {:X}", app.dram), crc,
                      fmt::format("setenv {}_addr {:X}", stem, app.dram),
                      fmt::format("setenv {}_off {:X}", stem, app.flash),
                      fmt::format("setenv {}_len {}", stem, lengths[i]),
                      fmt::format("sf erase ${0}_off +${0}_len", stem),
                      fmt::format("sf write ${0}_addr ${0}_off ${0}_len", stem),
                      fmt::format("sf read {:X} {:X} {}", app.dram, app.flash, lengths[i]), crc});
        texts.insert(
            texts.end(),
            {"Transfering " + app.prefix + "...", "Checking CRC-32...", "Erasing Flash...",
             "Writing Flash...", "Reading Flash...", "Checking CRC-32...",
             fmt::format("Verified {} (CRC-32 {:08x})", app.prefix, crc32(release.images[i]))});
    }
    // Once for the whole update, after the last image. setenv changes the environment in RAM only,
    // so saveenv must come before the reset or the new values would be lost.
    lines.insert(lines.end(), {"setenv bootcmd run boot_full", "printenv firmware_updates",
                               "setenv firmware_updates 8", "saveenv", "reset"});
    texts.insert(texts.end(), {"Number of updates: 8", "Rebooting device",
                               "Update finished, every image verified"});
    // The full lists are compared in order, so an extra, missing or swapped line fails as well as
    // a wrong one.
    EXPECT_THAT(run.loader.lines(), ElementsAreArray(lines));
    EXPECT_THAT(run.texts(), ElementsAreArray(texts));
    for (std::size_t i = 0; i < 3; ++i) {
        // Compared inside EXPECT_TRUE, so a mismatch does not print the image's bytes. at() throws
        // if the region has no entry at all.
        EXPECT_TRUE(run.loader.flash().at(release_binaries()[i].flash) == release.images[i]);
    }
    // Looked up in the saved environment, which shows that saveenv took effect after the count was
    // set.
    EXPECT_EQ(run.loader.saved_env().at("firmware_updates"), "8");
}

// The same at the fast pace, in a fraction of the time.
TEST(VerifiedRun, ChecksEveryImageInRamAndFlashAndSaysSoAtTheEnd) {
    const ReleaseDir release;
    // Virtual seconds of the steady run, kept for the fast one. The steady pace must therefore run
    // first; with the order turned round the limit would be 0 and the check would fail.
    double steady_s = 0;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "steady");
        ProgramRun run(release.path());
        EXPECT_EQ(run.main(fast ? std::vector<std::string>{"--verify", "--fast"}
                                : std::vector<std::string>{"--verify"}),
                  0);
        if (fast) {
            // Time is the fake's virtual clock, so this ratio does not depend on the speed of the
            // machine running the test.
            EXPECT_LT(run.time.now, steady_s / 2);
        } else {
            steady_s = run.time.now;
        }
        expect_verified_update(run, release);
    }
}

// A damaged transfer of the second image: its region is never erased.
TEST(VerifiedRun, ADamagedTransferEndsTheUpdateBeforeItsErase) {
    const ReleaseDir release;
    ProgramRun run(release.path());
    // Counts transfers from 1: APU0 arrives whole and passes both of its checks, and APU1 is the
    // one damaged.
    run.loader.faults.boot_loader.corrupt_ram_after_loadx = 2;
    Bytes damaged = release.images[1];  // its middle byte inverted in RAM
    // The image has 2048 bytes, so byte 1024 is inverted. The complement is computed as an int and
    // has to be cast back to char.
    damaged[damaged.size() / 2] = static_cast<char>(~damaged[damaged.size() / 2]);
    // The error leaves main() as an exception, not as an exit status, and names both CRC-32s.
    EXPECT_THROW_MSG(run.main({"--verify"}), RuntimeError,
                     fmt::format("The transfer of APU1 arrived damaged: RAM holds CRC-32 {:08x}, "
                                 "the image has {:08x}. Its flash region was not touched; run the "
                                 "update again.",
                                 crc32(damaged), crc32(release.images[1])));
    // The question after the second loadx is the last line: no variable of APU1 is set, and PL is
    // never begun.
    EXPECT_EQ(run.loader.lines().back(), "crc32 10000000 800");
    EXPECT_EQ(run.loader.wire().writes.back(), "crc32 10000000 800\r");
    // 0xE00000 is APU1's region. The fake has no entry for it, so it was neither erased nor
    // written.
    EXPECT_EQ(run.loader.flash().count(0xE00000), 0U);
    // The one region is APU0's, finished before the second transfer began.
    EXPECT_EQ(run.loader.flash().size(), 1U);
    // The environment is saved only after all images, so the variables already set for APU0 are
    // not kept.
    EXPECT_TRUE(run.loader.saved_env().empty());
    EXPECT_EQ(run.loader.resets(), 0);
}

// Without --verify nothing of it is sent or shown.
TEST(VerifiedRun, WithoutTheOptionTheUpdateAsksForNoCrc) {
    const ReleaseDir release;
    ProgramRun run(release.path());
    EXPECT_EQ(run.main({}), 0);
    for (const std::string& line : run.loader.lines()) {
        // These two commands carry both checks, the one in RAM and the one of the flash, so their
        // absence covers the whole of --verify.
        EXPECT_FALSE(line.starts_with("crc32") || line.starts_with("sf read")) << line;
    }
    // The exact text matters: the ending about verified images must not appear when nothing was
    // checked.
    EXPECT_EQ(run.texts().back(), "Update finished");
}

// --baud changes loadx and the line's rate during each transfer, nothing
// that is shown; a comparison transfers nothing and ignores it.
TEST(VerifiedRun, AtAFasterRateOnlyLoadxAndTheLineChange) {
    const ReleaseDir release;
    ProgramRun plain(release.path());
    // An assertion that stops the test, because everything after it takes this run as the
    // reference.
    ASSERT_EQ(plain.main({"--verify", "--fast"}), 0);
    ProgramRun faster(release.path());
    ASSERT_EQ(faster.main({"--verify", "--fast", "--baud", "3000000"}), 0);

    EXPECT_THAT(faster.texts(), ElementsAreArray(plain.texts()));
    // The expected lines are derived from the plain run: "loadx 1000" becomes "loadx 1000 3000000"
    // and every other line stays as it was.
    std::vector<std::string> lines = plain.loader.lines();
    for (std::string& line : lines) {
        if (line.starts_with("loadx ")) {
            line += " 3000000";
        }
    }
    EXPECT_THAT(faster.loader.lines(), ElementsAreArray(lines));
    // Two rate changes for each of the three transfers: up to the faster rate and back again.
    EXPECT_EQ(faster.loader.wire().rates.size(), 6u);
    EXPECT_EQ(faster.loader.flash(), plain.loader.flash());

    ProgramRun compared(release.path());
    for (std::size_t i = 0; i < 3; ++i) {
        // With every region holding its image the comparison ends with status 0; a region that
        // differs would make it 3.
        compared.loader.put_flash(release_binaries()[i].flash, release.images[i]);
    }
    EXPECT_EQ(compared.main({"--compare", "--baud", "3000000"}), 0);
    EXPECT_TRUE(compared.loader.wire().rates.empty());
    EXPECT_TRUE(compared.loader.loads().empty());
}

// --only-changed: each region is read back first; an image that it holds is
// left out (only its variables set), the others go in as usual; the closing
// steps run as in any update, and the lines shown say which was left out.
TEST(OnlyChangedRun, WritesOnlyTheImagesTheFlashDoesNotHold) {
    struct Row {
        const char* name;
        std::vector<bool> holds;  // per image: whether its flash region holds it
        bool verify;
    };
    const std::vector<Row> rows{{"AllInPlace", {true, true, true}, false},
                                {"LogicChanged", {true, true, false}, false},
                                {"NoneInPlace", {false, false, false}, false},
                                {"OneChangedVerified", {true, false, true}, true}};
    const ReleaseDir release;
    const std::vector<std::string> lengths{"BB8", "800", "5DC"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProgramRun run(release.path());
        for (std::size_t i = 0; i < 3; ++i) {
            run.loader.put_flash(
                release_binaries()[i].flash,
                row.holds[i] ? release.images[i] : sample_image(release.images[i].size(), 99));
        }
        std::vector<std::string> args{"--fast", "--only-changed"};
        if (row.verify) {
            args.push_back("--verify");
        }
        EXPECT_EQ(run.main(args), 0);

        std::vector<std::string> lines = prepare_lines;
        std::vector<std::string> texts{
            "Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
            "Using serial device /dev/ttyKELO", "Rebooting device...", "Uboot version 1.4.2"};
        std::size_t loads = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            const Binary& app = release_binaries()[i];
            const std::string stem = app.prefix == "PL" ? "pl" : "apu" + app.prefix.substr(3);
            const std::string crc = fmt::format("crc32 {:X} {}", app.dram, lengths[i]);
            const std::string read =
                fmt::format("sf read {:X} {:X} {}", app.dram, app.flash, lengths[i]);
            const std::vector<std::string> variables{
                fmt::format("setenv {}_addr {:X}", stem, app.dram),
                fmt::format("setenv {}_off {:X}", stem, app.flash),
                fmt::format("setenv {}_len {}", stem, lengths[i])};
            lines.insert(lines.end(), {read, crc});
            texts.insert(texts.end(), {"Reading Flash...", "Checking CRC-32..."});
            if (row.holds[i]) {
                lines.insert(lines.end(), variables.begin(), variables.end());
                texts.push_back(app.prefix + " already holds this release: skipped");
                continue;
            }
            ++loads;
            lines.push_back(fmt::format("loadx {:X}", app.dram));
            // An image of one piece: that piece differs.
            texts.insert(texts.end(), {app.prefix + ": 1 of 1 pieces differ",
                                       "Transfering " + app.prefix + "..."});
            if (row.verify) {
                lines.push_back(crc);
                texts.push_back("Checking CRC-32...");
            }
            lines.insert(lines.end(), variables.begin(), variables.end());
            lines.insert(lines.end(), {fmt::format("sf erase ${0}_off +${0}_len", stem),
                                       fmt::format("sf write ${0}_addr ${0}_off ${0}_len", stem)});
            texts.insert(texts.end(), {"Erasing Flash...", "Writing Flash..."});
            if (row.verify) {
                lines.insert(lines.end(), {read, crc});
                texts.insert(texts.end(), {"Reading Flash...", "Checking CRC-32...",
                                           fmt::format("Verified {} (CRC-32 {:08x})", app.prefix,
                                                       crc32(release.images[i]))});
            }
        }
        lines.insert(lines.end(), {"setenv bootcmd run boot_full", "printenv firmware_updates",
                                   "setenv firmware_updates 8", "saveenv", "reset"});
        texts.insert(texts.end(),
                     {"Number of updates: 8", "Rebooting device",
                      row.verify ? "Update finished, every image verified" : "Update finished"});
        EXPECT_THAT(run.loader.lines(), ElementsAreArray(lines));
        EXPECT_THAT(run.texts(), ElementsAreArray(texts));
        EXPECT_EQ(run.loader.loads().size(), loads);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(run.loader.flash().at(release_binaries()[i].flash) == release.images[i]);
        }
        EXPECT_EQ(run.loader.saved_env().at("pl_len"), "5DC");
        EXPECT_EQ(run.loader.saved_env().at("firmware_updates"), "8");
    }
}

// A starting state of the flash and the exit status it must lead to: 0 if all regions match, 3 if
// at least one differs.
struct CompareCase {
    const char* name;
    std::vector<bool> holds;  // per image: whether its flash region holds it
    int status;
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its name instead of its
// raw bytes.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

// Carries only the parameter; each comparison builds its own instrument, so the two paces of a
// case share no flash or environment.
class ComparedRun : public ::testing::TestWithParam<CompareCase> {};

// One comparison, at the fast pace or the steady one.
void expect_comparison(const CompareCase& c, const ReleaseDir& release, bool fast) {
    ProgramRun run(release.path());
    for (std::size_t i = 0; i < 3; ++i) {
        run.loader.put_flash(
            release_binaries()[i].flash,
            c.holds[i] ? release.images[i] : sample_image(release.images[i].size(), 99));
    }
    // Copies, taken after the regions are filled and before the run, so that they can be held
    // against the state it leaves.
    const auto flash_before = run.loader.flash();
    const auto env_before = run.loader.env();

    EXPECT_EQ(run.main(fast ? std::vector<std::string>{"--compare", "--fast"}
                            : std::vector<std::string>{"--compare"}),
              c.status);

    std::vector<std::string> lines = prepare_lines;
    std::vector<std::string> texts{
        "Comparing KELO-II firmware...", "Comparing with firmware version 7-2.1",
        "Using serial device /dev/ttyKELO", "Rebooting device...", "Uboot version 1.4.2"};
    const std::vector<std::string> lengths{"BB8", "800", "5DC"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Binary& app = release_binaries()[i];
        // Only two lines for each image, and for all three: in NoneMatch the first region already
        // differs and the others are still read.
        lines.insert(lines.end(),
                     {fmt::format("sf read {:X} {:X} {}", app.dram, app.flash, lengths[i]),
                      fmt::format("crc32 {:X} {}", app.dram, lengths[i])});
        // The parentheses are needed, since + binds tighter than the conditional operator.
        texts.insert(texts.end(), {"Reading Flash...", "Checking CRC-32...",
                                   app.prefix + (c.holds[i] ? " matches the release"
                                                            : " differs from the release")});
    }
    // The instrument is rebooted out of the boot loader, with no saveenv before it as nothing was
    // set.
    lines.push_back("reset");
    texts.insert(texts.end(), {"Rebooting device", "Comparison finished"});
    EXPECT_THAT(run.loader.lines(), ElementsAreArray(lines));
    EXPECT_THAT(run.texts(), ElementsAreArray(texts));
    // Nothing transferred, set, erased, written or saved.
    EXPECT_TRUE(run.loader.loads().empty());
    EXPECT_EQ(run.loader.flash(), flash_before);
    EXPECT_EQ(run.loader.env(), env_before);
    EXPECT_TRUE(run.loader.saved_env().empty());
    // Only the closing reset counts here; the syst:rest among the first lines does not.
    EXPECT_EQ(run.loader.resets(), 1);
    EXPECT_TRUE(run.loader.wire().closed);
}

TEST_P(ComparedRun, ReadsEveryRegionBackChangesNothingAndEndsWithItsStatus) {
    const ReleaseDir release;
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "steady");
        expect_comparison(GetParam(), release, fast);
    }
}

// The names become the last part of each test's name and so may hold only letters, digits and
// underscores. In OneDiffers it is the last region, so a single late difference must be enough for
// status 3.
INSTANTIATE_TEST_SUITE_P(Cases, ComparedRun,
                         ::testing::Values(CompareCase{"AllMatch", {true, true, true}, 0},
                                           CompareCase{"OneDiffers", {true, true, false}, 3},
                                           CompareCase{"NoneMatch", {false, false, false}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterized fixture: it does not use that class and runs once, as the
// parameterized tests are registered under "Cases/ComparedRun".
TEST(ComparedRun, AFailedReadEndsItThere) {
    const ReleaseDir release;
    ProgramRun run(release.path());
    // The key fits the read of the second image at 10000000 but not the first's at 1000, so the
    // first region is read normally before this failure.
    run.loader.faults.boot_loader.replies["sf read 10000000"] =
        "sf read 10000000 E00000 800\r\nSF: 2048 bytes @ 0xe00000 Read: ERROR\r\n=> ";
    EXPECT_THROW_MSG(run.main({"--compare"}), RuntimeError,
                     "Reading flash failed: b'sf read 10000000 E00000 800\\r\\n"
                     "SF: 2048 bytes @ 0xe00000 Read: ERROR\\r\\n=> '");
    // No CRC-32 is asked for after the failed read, and the third region is not reached.
    EXPECT_EQ(run.loader.lines().back(), "sf read 10000000 E00000 800");
    // The closing reset is not sent either: the error ends the run where it stands.
    EXPECT_EQ(run.loader.resets(), 0);
    EXPECT_TRUE(run.loader.flash().empty());
}

TEST(ComparedRun, TogetherWithVerifyIsAUsageError) {
    ProgramRun run;
    // Both orders, and "--comp" as a shortened "--compare". The message is the same each time,
    // with the full names and --verify first.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--compare", "--verify"}, {"--verify", "--comp"}}) {
        try {
            run.main(args);
            // Reached only if main() returns; without it a run that accepted both options would
            // pass unnoticed.
            ADD_FAILURE() << "no usage error";
        } catch (const ExitRequest& request) {
            EXPECT_EQ(request.status(), 2);
            // Only the end of the text is fixed, so other text may stand before the error line.
            EXPECT_TRUE(request.text().ends_with(
                "update-firmware: error: options '--verify' and '--compare' cannot be used "
                "together\n"))
                << request.text();
        }
    }
    // Covers both attempts, as they share one instrument: the options are refused before anything
    // is sent.
    EXPECT_TRUE(run.loader.lines().empty());
}

}  // namespace

}  // namespace kelo2
