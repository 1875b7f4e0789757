#pragma once

// What the built update-firmware prints in an end-to-end test, run with a
// release in the test's working directory: the lines a whole update, a
// verified one and a comparison print, times left out. Shared by the runs
// against the simulated instrument and against U-Boot's sandbox.

#include "checksum.hpp"
#include "support/program_run.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelo2 {

// A log line without its time of day, and a transfer line without its ETA,
// so that whole runs compare as text.
inline std::string without_times(const std::string& line) {
    const auto is_time = [](std::string_view text) {
        if (text.size() < 8)
            return false;
        for (const std::size_t i : {0U, 1U, 3U, 4U, 6U, 7U})
            if (text[i] < '0' || text[i] > '9')
                return false;
        return text[2] == ':' && text[5] == ':';
    };
    std::string text = line;
    if (is_time(text) && text.substr(8, 2) == ": ")
        text = "HH:MM:SS: " + text.substr(10);
    if (const auto eta = text.find("(ETA ");
        eta != std::string::npos && is_time(text.substr(eta + 5)))
        text.replace(eta + 5, 8, "HH:MM:SS");
    return text;
}

inline std::vector<std::string> without_times(const std::vector<std::string>& lines) {
    std::vector<std::string> shown;
    for (const std::string& line : lines) shown.push_back(without_times(line));
    return shown;
}

// One image of the release and where the update puts it.
struct Slot {
    std::string filename;
    std::uint64_t flash;
    std::string prefix;
    std::string stem;  // of its boot-loader variables
    std::string dram;  // as the variable holds it
};

inline const std::vector<Slot> slots = {
    {"cpu0.bin", 0xC00000, "APU0", "apu0", "1000"},
    {"cpu1.bin", 0xE00000, "APU1", "apu1", "10000000"},
    {"kelo2.bit.conv", 0x400000, "PL", "pl", "1000"},
};

using Sizes = std::vector<std::size_t>;  // one per slot

inline const Sizes small_sizes = {3000, 2048, 1500};

// The working directory's release: version.h and the three images.
inline void write_release(const TempDir& dir, const Sizes& sizes) {
    dir.write("prebuilt/version.h",
              "#define KELO2_FW_VERSION \"2.1\"\n#define KELO2_PL_VERSION \"7\"\n");
    for (std::size_t i = 0; i < slots.size(); ++i)
        dir.write("prebuilt/" + slots[i].filename,
                  sample_image(sizes[i], static_cast<std::uint32_t>(i + 1)));
}

// The boot-loader variables that an update of sizes sets for each image.
inline std::vector<std::pair<std::string, std::string>> image_variables(const Sizes& sizes) {
    std::vector<std::pair<std::string, std::string>> variables;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        variables.emplace_back(slots[i].stem + "_addr", slots[i].dram);
        variables.emplace_back(slots[i].stem + "_off", fmt::format("{:X}", slots[i].flash));
        variables.emplace_back(slots[i].stem + "_len", fmt::format("{:X}", sizes[i]));
    }
    return variables;
}

// The first lines of an update's standard output, up to the boot loader's
// version.
inline std::vector<std::string> update_opening_lines(const std::string& device,
                                                     const std::string& uboot) {
    return {"Updating KELO-II firmware...", "Deploying firmware version 7-2.1",
            "HH:MM:SS: Using serial device " + device, "HH:MM:SS: Rebooting device...",
            "HH:MM:SS: Uboot version " + uboot};
}

// Standard output of a whole update at verbosity 0 of an instrument whose
// boot loader has version uboot and counts updates up to updates.
inline std::vector<std::string> whole_update_lines(const std::string& device,
                                                   const std::string& uboot, int updates) {
    std::vector<std::string> lines = update_opening_lines(device, uboot);
    for (const Slot& slot : slots) {
        lines.push_back("HH:MM:SS: Transfering " + slot.prefix + "... (ETA HH:MM:SS)");
        lines.push_back("HH:MM:SS: Erasing Flash...");
        lines.push_back("HH:MM:SS: Writing Flash...");
    }
    lines.push_back(fmt::format("HH:MM:SS: Number of updates: {}", updates));
    lines.push_back("HH:MM:SS: Rebooting device");
    lines.push_back("Update finished");
    return lines;
}

// The same with --verify: each image of dir's release checked in RAM and
// in flash, with its CRC-32.
inline std::vector<std::string> verified_update_lines(const std::string& device, const TempDir& dir,
                                                      const std::string& uboot, int updates) {
    std::vector<std::string> lines = update_opening_lines(device, uboot);
    for (const Slot& slot : slots) {
        const std::uint32_t crc =
            kelo2sim::crc32(contents(dir.path() / "prebuilt" / slot.filename));
        lines.insert(lines.end(),
                     {"HH:MM:SS: Transfering " + slot.prefix + "... (ETA HH:MM:SS)",
                      "HH:MM:SS: Checking CRC-32...", "HH:MM:SS: Erasing Flash...",
                      "HH:MM:SS: Writing Flash...", "HH:MM:SS: Reading Flash...",
                      "HH:MM:SS: Checking CRC-32...",
                      fmt::format("HH:MM:SS: Verified {} (CRC-32 {:08x})", slot.prefix, crc)});
    }
    lines.insert(lines.end(),
                 {fmt::format("HH:MM:SS: Number of updates: {}", updates),
                  "HH:MM:SS: Rebooting device", "Update finished, every image verified"});
    return lines;
}

// A run of --compare: which images the flash holds, and the exit status.
struct CompareCase {
    std::string name;
    std::vector<bool> holds;  // per slot: whether the flash holds the release's image
    int status;
};

// Standard output of --compare; holds tells per slot whether the flash holds
// the release's image.
inline std::vector<std::string> compare_lines(const std::string& device, const std::string& uboot,
                                              const std::vector<bool>& holds) {
    std::vector<std::string> lines = {
        "Comparing KELO-II firmware...", "Comparing with firmware version 7-2.1",
        "HH:MM:SS: Using serial device " + device, "HH:MM:SS: Rebooting device...",
        "HH:MM:SS: Uboot version " + uboot};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        lines.insert(lines.end(),
                     {"HH:MM:SS: Reading Flash...", "HH:MM:SS: Checking CRC-32...",
                      "HH:MM:SS: " + slots[i].prefix +
                          (holds[i] ? " matches the release" : " differs from the release")});
    }
    lines.insert(lines.end(), {"HH:MM:SS: Rebooting device", "Comparison finished"});
    return lines;
}

}  // namespace kelo2
