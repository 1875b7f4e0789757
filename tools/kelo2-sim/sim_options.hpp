#pragma once

#include "board.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "instrument.hpp"
#include "sim_types.hpp"
#include "uart_rate.hpp"
#include "verdict.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelo2sim {

// A command line that cannot be used; the program ends with status 2.
class UsageError : public SimError {
public:
    using SimError::SimError;
};

// What the command line of kelo2-sim asks for.
struct SimOptions {
    bool help = false;
    bool verbose = false;
    bool exit_with_parent = false;
    bool starts_off = false;                 // its power is off until SIGUSR2
    std::filesystem::path flash_file;        // empty: the flash lives in memory only
    FlashPart flash_part = n25q128a;         // which decides its erase sector
    std::filesystem::path environment_file;  // empty: the environment lives in memory only
    Environment initial_environment;         // used when the environment file does not exist
    InstrumentFaults faults;
    FlashSpeed flash_speed;
    Board board;  // its RAM, bdinfo's form, and how fast unzip and crc32 work
    std::optional<unsigned> wire_baud;
    std::optional<Millis> latency_timer;  // the bridge's; empty: it passes bytes on at once
    std::uint64_t uart_clock = default_uart_clock;  // the reference clock of its UART, in Hz

    bool check = false;  // give the verdict instead of serving
    std::vector<ImageCheck> images;
    std::vector<VariableCheck> expected;
};

// The environment of a new instrument.
Environment default_environment();

// Fails with UsageError.
SimOptions parse_sim_options(const std::vector<std::string>& args);

std::string sim_usage();

}  // namespace kelo2sim
