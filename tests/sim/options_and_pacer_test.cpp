// The simulator program's command line, and the pacing of its line.

#include "line_pacer.hpp"
#include "sim/sim_bench.hpp"
#include "sim_options.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelo2sim {

namespace {

using namespace std::chrono_literals;

// --- command line ----------------------------------------------------------

TEST(SimOptions, ParsesEveryOption) {
    const auto o = parse_sim_options({"--flash",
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
                                      "--corrupt-ram-after-loadx",
                                      "2",
                                      "--stuck-flash-bits",
                                      "--wire-baud",
                                      "921600",
                                      "--latency-timer",
                                      "16",
                                      "--flash-rate",
                                      "250000",
                                      "--exit-with-parent",
                                      "--autoboot",
                                      "countdown",
                                      "--autoboot-delay",
                                      "3",
                                      "--first-stage-window=2",
                                      "--uboot-load-time",
                                      "0.5",
                                      "--banner-pause=0.25",
                                      "--torn=prompt",
                                      "--starts-off",
                                      "-v"});
    EXPECT_EQ(o.flash_file, "f.bin");
    EXPECT_EQ(o.environment_file, "e.txt");
    EXPECT_EQ(o.initial_environment.get("tavrin_ver"), "2.0.1");
    EXPECT_EQ(o.initial_environment.get("firmware_updates"), "7");
    EXPECT_EQ(o.initial_environment.get("bootcmd"), "run x");
    EXPECT_EQ(o.initial_environment.get("extra"), "a=b");
    EXPECT_TRUE(o.faults.no_firmware_updates && o.faults.silent && o.faults.chatter);
    const auto& x = o.faults.boot_loader.xmodem;
    EXPECT_TRUE(x.nak_mode && x.cancel);
    EXPECT_EQ(x.refuse_block, 3u);
    EXPECT_EQ(x.refuse_count, 20u);
    EXPECT_EQ(x.late_ack_block, 2u);
    EXPECT_EQ(x.late_ack_delay, 250ms);
    EXPECT_EQ(o.faults.boot_loader.erase_status, "ERROR");
    EXPECT_EQ(o.faults.boot_loader.write_status, "ok");
    EXPECT_EQ(o.faults.boot_loader.saveenv_delay, 1500ms);
    EXPECT_EQ(o.faults.boot_loader.corrupt_ram_after_loadx, 2u);
    EXPECT_TRUE(o.faults.boot_loader.stuck_flash_bits);
    EXPECT_EQ(o.wire_baud, 921600u);
    EXPECT_EQ(o.latency_timer, 16ms);
    EXPECT_EQ(o.flash_speed.bytes_per_second, 250000u);
    EXPECT_TRUE(o.exit_with_parent && o.verbose && !o.check);
    EXPECT_EQ(o.faults.autoboot, Autoboot::any_key);
    EXPECT_EQ(o.faults.autoboot_delay, 3000ms);
    EXPECT_EQ(o.faults.first_stage_window, 2000ms);
    EXPECT_EQ(o.faults.uboot_load_time, 500ms);
    EXPECT_EQ(o.faults.banner_pause, 250ms);
    EXPECT_EQ(o.faults.torn_images, TornImages::prompt);
    EXPECT_TRUE(o.starts_off);
}

TEST(SimOptions, ParsesTheVerdictMode) {
    // An image is OFFSET:FILE with the offset in hexadecimal, with or without 0x. The split is at
    // the first colon, so "400000:c:d" names the file "c:d".
    const auto o = parse_sim_options({"--check", "--flash", "f", "--env", "e", "--image",
                                      "0xC00000:a/cpu0.bin", "--image", "400000:c:d", "--expect",
                                      "bootcmd=run boot_full"});
    EXPECT_TRUE(o.check);
    // ASSERT rather than EXPECT, because the lines below index the vector and must not run if it
    // is short.
    ASSERT_EQ(o.images.size(), 2u);
    EXPECT_EQ(o.images[0].offset, 0xC00000u);
    EXPECT_EQ(o.images[0].file, "a/cpu0.bin");
    EXPECT_EQ(o.images[1].file, "c:d");
    ASSERT_EQ(o.expected.size(), 1u);
    EXPECT_EQ(o.expected[0].value, "run boot_full");
}

TEST(SimOptions, RefusesBadCommandLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--nope"},
        {"--flash"},
        {"--silent=yes"},
        {"--nak-block", "0"},
        {"--nak-block", "2:x"},
        {"--late-ack", "x"},
        {"--wire-baud", "9"},
        {"--latency-timer", "256"},
        {"--latency-timer", "-1"},
        {"--latency-timer", "1.5"},
        {"--latency-timer"},
        {"--slow-saveenv", "-1"},
        {"--erase-status", ""},
        {"--corrupt-ram-after-loadx", "0"},
        {"--corrupt-ram-after-loadx", "x"},
        {"--corrupt-ram-after-loadx", "-1"},
        {"--corrupt-ram-after-loadx"},
        {"--stuck-flash-bits=yes"},
        {"--autoboot", "key"},
        {"--autoboot"},
        {"--autoboot-delay", "0"},
        {"--autoboot-delay", "1.5"},
        {"--first-stage-window", "61"},
        {"--first-stage-window"},
        {"--uboot-load-time", "11"},
        {"--banner-pause", "11"},
        {"--torn", "loud"},
        {"--starts-off=1"},
        {"--setenv", "=x"},
        {"--setenv", "novalue"},
        {"--check"},
        {"--check", "--image", "0:x"},
        {"--check", "--expect", "a=b"},
        {"--check", "--flash", "f", "--image", "zz:x"},
        {"--expect", "a=b", "--env", "e"},
    };
    for (const auto& args : bad) EXPECT_THROW(parse_sim_options(args), UsageError) << args[0];
}

TEST(SimOptions, FaultsAreOffUnlessAsked) {
    const auto o = parse_sim_options({});
    EXPECT_EQ(o.faults.boot_loader.corrupt_ram_after_loadx, 0u);
    EXPECT_FALSE(o.faults.boot_loader.stuck_flash_bits);
    EXPECT_EQ(o.faults.autoboot, Autoboot::stop_string);
    EXPECT_EQ(o.faults.autoboot_delay, 5000ms);
    EXPECT_EQ(o.faults.first_stage_window, 5000ms);
    EXPECT_EQ(o.faults.uboot_load_time, 0ms);
    EXPECT_EQ(o.faults.banner_pause, 0ms);
    EXPECT_EQ(o.faults.torn_images, TornImages::silent);
    EXPECT_FALSE(o.starts_off);
    EXPECT_EQ(parse_sim_options({"--corrupt-ram-after-loadx=1"})
                  .faults.boot_loader.corrupt_ram_after_loadx,
              1u);
}

TEST(SimOptions, TheBoardAndTheUnzipFaults) {
    const auto d = parse_sim_options({});
    EXPECT_EQ(d.board.ram.banks, std::vector<MemoryRange>({{0, 0x40000000}}));
    EXPECT_EQ(d.board.ram.sp_start, 0x3eb0fec0u);
    EXPECT_EQ(d.board.bdinfo_form, BdinfoForm::arm_2020);
    EXPECT_EQ(d.board.unzip_bytes_per_second, 20'000'000u);
    EXPECT_EQ(d.board.crc32_bytes_per_second, 100'000'000u);
    const auto& f = d.faults.boot_loader;
    EXPECT_FALSE(f.no_unzip || f.no_help || f.no_bdinfo);
    EXPECT_EQ(f.unzip_error_at + f.unzip_short_at + f.corrupt_ram_after_unzip, 0u);

    const auto o = parse_sim_options({"--ram-layout", "sandbox", "--bdinfo-form=2023",
                                      "--unzip-rate", "0", "--crc32-rate", "5000000", "--no-unzip",
                                      "--no-help", "--no-bdinfo", "--unzip-error", "2",
                                      "--unzip-short=3", "--corrupt-ram-after-unzip", "1"});
    EXPECT_EQ(o.board.ram.banks, std::vector<MemoryRange>({{0, 0x20000000}}));
    EXPECT_EQ(o.board.ram.reserved.size(), 3u);
    EXPECT_EQ(o.board.bdinfo_form, BdinfoForm::sandbox_2023);
    EXPECT_EQ(o.board.unzip_bytes_per_second, 0u);
    EXPECT_EQ(o.board.crc32_bytes_per_second, 5'000'000u);
    const auto& g = o.faults.boot_loader;
    EXPECT_TRUE(g.no_unzip && g.no_help && g.no_bdinfo);
    EXPECT_EQ(g.unzip_error_at, 2u);
    EXPECT_EQ(g.unzip_short_at, 3u);
    EXPECT_EQ(g.corrupt_ram_after_unzip, 1u);

    const std::vector<std::vector<std::string>> bad = {
        {"--ram-layout", "zynq"},
        {"--bdinfo-form", "2022"},
        {"--bdinfo-form"},
        {"--unzip-rate", "-1"},
        {"--unzip-rate", "10000000001"},
        {"--crc32-rate", "fast"},
        {"--no-unzip=1"},
        {"--unzip-error", "0"},
        {"--unzip-short", "x"},
        {"--corrupt-ram-after-unzip"},
    };
    for (const auto& args : bad) EXPECT_THROW(parse_sim_options(args), UsageError) << args[0];
    for (const std::string option : {"--ram-layout", "--bdinfo-form", "--unzip-rate",
                                     "--crc32-rate", "--no-unzip", "--no-help", "--no-bdinfo",
                                     "--unzip-error", "--unzip-short", "--corrupt-ram-after-unzip"})
        EXPECT_NE(sim_usage().find("\n  " + option + " "), std::string::npos) << option;
}

TEST(SimOptions, TheLatencyTimerIsOffUnlessAskedAndAtZero) {
    EXPECT_EQ(parse_sim_options({}).latency_timer, std::nullopt);
    // An explicit 0 is folded into nullopt, so "off" has one representation and code that finds a
    // value can rely on it being at least 1 ms.
    EXPECT_EQ(parse_sim_options({"--latency-timer", "0"}).latency_timer, std::nullopt);
    EXPECT_EQ(parse_sim_options({"--latency-timer=1"}).latency_timer, 1ms);
    EXPECT_EQ(parse_sim_options({"--latency-timer", "255"}).latency_timer, 255ms);
    // The newline and two spaces before the name and the space after its placeholder make this
    // match an entry of the option list, not a mention inside some description.
    EXPECT_NE(sim_usage().find("\n  --latency-timer MS "), std::string::npos);
}

TEST(SimOptions, TheEraseSizeIsTheInstrumentsPartsUnlessFourKibAreAsked) {
    EXPECT_EQ(parse_sim_options({}).flash_part, n25q128a);
    EXPECT_EQ(parse_sim_options({"--erase-size", "64"}).flash_part, n25q128a);
    EXPECT_EQ(parse_sim_options({"--erase-size=4"}).flash_part, w25q128);
    for (const std::string bad : {"", "8", "4096", "4k", "64 "})
        EXPECT_THROW(parse_sim_options({"--erase-size", bad}), UsageError) << bad;
    EXPECT_NE(sim_usage().find("\n  --erase-size KIB "), std::string::npos);
}

TEST(SimOptions, FlashRateIsBytesASecondAndZeroForAnInstantFlash) {
    EXPECT_EQ(parse_sim_options({}).flash_speed.bytes_per_second, 1'000'000u);
    struct Good {
        std::vector<std::string> args;
        std::uint64_t rate;
    };
    // Both ends of the range, 0 and 1000000000, are accepted.
    const std::vector<Good> good = {
        {{"--flash-rate", "0"}, 0},
        {{"--flash-rate=1"}, 1},
        {{"--flash-rate", "65536"}, 65536},
        {{"--flash-rate", "1000000"}, 1'000'000},
        {{"--flash-rate", "1000000000"}, 1'000'000'000},
    };
    for (const Good& g : good)
        EXPECT_EQ(parse_sim_options(g.args).flash_speed.bytes_per_second, g.rate) << g.args.back();
    // Plain decimal digits are required: signs, blanks, fractions, exponents and hex are refused.
    // 1000000001 is one past the top. 18446744073709551616 is 2^64, which would wrap to 0 in 64
    // bits and pass as an instant flash if overflow went unnoticed.
    const std::vector<std::vector<std::string>> bad = {
        {"--flash-rate"},
        {"--flash-rate", ""},
        {"--flash-rate", "-1"},
        {"--flash-rate", "+5"},
        {"--flash-rate", " 5"},
        {"--flash-rate", "1.5"},
        {"--flash-rate", "1e6"},
        {"--flash-rate", "0x10"},
        {"--flash-rate", "fast"},
        {"--flash-rate", "1000000001"},
        {"--flash-rate", "18446744073709551616"},
    };
    for (const auto& args : bad) EXPECT_THROW(parse_sim_options(args), UsageError) << args.back();
    EXPECT_NE(sim_usage().find("\n  --flash-rate BYTES_PER_S "), std::string::npos);
}

// Reads have a rate of their own when given, and the flash's otherwise.
TEST(SimOptions, FlashReadRateIsTheFlashRateUnlessGiven) {
    const FlashSpeed plain = parse_sim_options({"--flash-rate", "500000"}).flash_speed;
    // 1000000 bytes at 500000 a second take 2 s, for reading as for writing, since no read rate
    // was given.
    EXPECT_EQ(plain.read_time_for(1'000'000), 2000ms);
    EXPECT_EQ(plain.time_for(1'000'000), 2000ms);
    const FlashSpeed quick =
        parse_sim_options({"--flash-rate", "500000", "--flash-read-rate", "10000000"}).flash_speed;
    // Times round up to whole milliseconds: 1000001 bytes at 10000000 a second are 100.0001 ms,
    // hence 101.
    EXPECT_EQ(quick.read_time_for(1'000'001), 101ms);
    EXPECT_EQ(quick.time_for(1'000'000), 2000ms);
    // A read rate of 0 counts as given. Falling back to the default flash rate would make 5 bytes
    // cost a rounded-up 1 ms instead of 0.
    EXPECT_EQ(parse_sim_options({"--flash-read-rate=0"}).flash_speed.read_time_for(5), 0ms);
    for (const std::string bad : {"", "-1", "1.5", "1000000001"})
        EXPECT_THROW(parse_sim_options({"--flash-read-rate", bad}), UsageError) << bad;
}

TEST(SimOptions, UartClockIsHertzFromOneMegahertzToOneGigahertz) {
    EXPECT_EQ(parse_sim_options({}).uart_clock, 100'000'000u);
    struct Good {
        std::vector<std::string> args;
        std::uint64_t hz;
    };
    const std::vector<Good> good = {
        {{"--uart-clock", "1000000"}, 1'000'000},
        {{"--uart-clock=33333333"}, 33'333'333},
        {{"--uart-clock", "1000000000"}, 1'000'000'000},
    };
    for (const Good& g : good)
        EXPECT_EQ(parse_sim_options(g.args).uart_clock, g.hz) << g.args.back();
    // With the value missing there is no text to quote, so this case checks the exception type
    // alone, unlike the loop below.
    EXPECT_THROW(parse_sim_options({"--uart-clock"}), UsageError);
    for (const char* bad : {"", "999999", "1000000001", "0", "-100000000", "1e8", "100MHz",
                            "0x5F5E100", "18446744073709551616"}) {
        // EXPECT_THROW would discard the exception, and the message matters here. The ADD_FAILURE
        // line is reached when the parse returns normally.
        try {
            parse_sim_options({"--uart-clock", bad});
            ADD_FAILURE() << bad << " was taken";
        } catch (const UsageError& e) {
            // The message quotes the value just as it was typed, so for the empty string it ends
            // right after "got ".
            EXPECT_EQ(
                std::string(e.what()),
                std::string("--uart-clock wants hertz from 1000000 to 1000000000, got ") + bad);
        }
    }
    EXPECT_NE(sim_usage().find("\n  --uart-clock HZ "), std::string::npos);
}

TEST(SimOptions, HelpNamesEveryFault) {
    const std::string usage = sim_usage();
    // The list is kept by hand, so a new fault option has to be added here to be covered.
    // Placeholders are part of the searched text, and changing one in the usage fails the test
    // too.
    for (const char* option :
         {"--silent", "--chatter", "--no-firmware-updates", "--nak-mode", "--nak-block N[:TIMES]",
          "--can", "--late-ack N[:SECONDS]", "--erase-status WORD", "--write-status WORD",
          "--slow-saveenv SECONDS", "--corrupt-ram-after-loadx N", "--stuck-flash-bits",
          "--autoboot stop|countdown", "--torn silent|prompt", "--starts-off"})
        // The description follows on the same line or, for a long option, the next.
        EXPECT_TRUE(usage.find(fmt::format("\n  {} ", option)) != std::string::npos ||
                    usage.find(fmt::format("\n  {}\n", option)) != std::string::npos)
            << option;
}

TEST(SimLinePacer, PacesBytesAtTheBaudRate) {
    using Nanos = std::chrono::nanoseconds;
    LinePacer pacer(9600);  // 1.0417 ms a byte
    // The pacer may run 2 ms ahead of the line. At 9600 baud that is 1.92 bytes, rounded down to
    // 1.
    EXPECT_EQ(pacer.allowance(Nanos(0)), 1u);
    pacer.sent(10, Nanos(0));
    EXPECT_EQ(pacer.allowance(Nanos(0)), 0u);
    // Ten bytes fill the line for about 10.42 ms, yet sending may resume before they have all gone
    // out, because of the time allowed ahead: 10.42 + 1.04 - 2 is about 9.46 ms, inside both
    // bounds.
    EXPECT_GT(pacer.next_free(), Nanos(9ms));
    EXPECT_LT(pacer.next_free(), Nanos(10ms));
    // About 960 byte times have passed by now. Granting them all would let a burst through faster
    // than the baud rate.
    EXPECT_EQ(pacer.allowance(std::chrono::seconds(1)), 1u);  // an idle line saves no credit
    LinePacer fast(921600);
    // Ten bits a byte make 92160 bytes a second, so 2 ms hold 184.32, rounded down.
    EXPECT_EQ(fast.allowance(Nanos(0)), 184u);  // 2 ms ahead
}

}  // namespace

}  // namespace kelo2sim
