#pragma once

#include "boot_loader.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "instrument_record.hpp"
#include "ram.hpp"
#include "sim_types.hpp"
#include "uart_rate.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelo2sim {

// Ways in which the instrument misbehaves on purpose.
struct InstrumentFaults {
    bool silent = false;               // never prints anything and ignores all input
    bool chatter = false;              // prints a status line every chatter_interval, forever
    bool no_firmware_updates = false;  // the boot loader's environment lacks firmware_updates
    // While the console has switched it to a rate of its own, the UART runs
    // this fraction off that rate (0.05: 5 % fast).
    double switched_rate_error = 0;
    BootLoaderFaults boot_loader;
};

// The KELO-II as its serial console shows it, fed with bytes and the time:
// the application, which restarts on "syst:rest"; the first-stage boot
// loader, which enters U-Boot on "stop" (and otherwise starts the
// application); U-Boot's autoboot countdown, which "stop" ends in the
// console; and the console itself (BootLoader). What it prints waits in
// its UART's transmit queue until it leaves by take_output() or
// output_sent(); beyond output_limit bytes, what nobody takes is lost. Its
// UART runs at the rate closest to the console's that its clock makes, and
// at loadx's while the console switches it.
class Instrument {
public:
    enum class Stage { application, restarting, first_stage, countdown, console };

    static constexpr Millis restart_time{300};
    static constexpr Millis first_stage_wait{5000};
    static constexpr Millis autoboot_delay{5000};
    static constexpr Millis chatter_interval{250};
    static constexpr std::size_t output_limit = 4 * 1024 * 1024;

    // Starts with the application running.
    Instrument(InstrumentFaults faults, FlashSpeed flash_speed, Flash& flash,
               SavedEnvironment& saved, Millis now, Log log = {},
               std::uint64_t uart_clock = default_uart_clock);

    // Notes in record what it does from now on.
    void keep_record(InstrumentRecord& record) { _record = &record; }
    // Goes to the boot-loader console at once, as if autoboot had been
    // stopped and the flash probed.
    void enter_console(Millis now);
    // Its faults, which may change while it runs.
    InstrumentFaults& faults() { return _faults; }

    void receive(std::string_view bytes, Millis now);
    void advance(Millis now);

    // When advance() next has something to do.
    std::optional<Millis> deadline() const;

    Bytes take_output() { return std::exchange(_output, {}); }
    // What it printed and has not sent yet; output_sent(n) says that the
    // first n bytes of it left.
    std::string_view output() const { return _output; }
    void output_sent(std::size_t n) { _output.erase(0, n); }

    // The rate its UART is set to, and runs at.
    UartSpeed uart() const { return _uart; }

    Stage stage() const { return _stage; }
    const Ram& ram() const { return _ram; }
    // The console's working environment, while the console runs.
    const Environment* environment() const;

private:
    void _type_in_application(std::string_view bytes, Millis now);
    // Looks for "stop" in what is typed; returns how much of bytes it read.
    std::size_t _find_stop(std::string_view bytes, bool& found);
    void _enter_stage(Stage stage, Millis now);
    void _boot_application();
    void _log(std::string_view line) const;
    void _note_line(std::string_view line, Millis now);
    void _follow_uart();
    void _keep_output();

    InstrumentFaults _faults;
    FlashSpeed _flash_speed;
    Flash& _flash;
    SavedEnvironment& _saved;
    Log _logger;
    InstrumentRecord* _record = nullptr;
    std::uint64_t _uart_clock;
    UartSpeed _uart;
    Ram _ram;
    Stage _stage = Stage::application;
    std::optional<Millis> _stage_until;
    std::string _typed;  // the application's line, or the last keys typed at a boot loader
    std::optional<BootLoader> _boot_loader;
    Millis _next_chatter;
    unsigned _chatter_count = 0;
    Bytes _output;
};

}  // namespace kelo2sim
