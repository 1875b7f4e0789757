#pragma once

#include "board.hpp"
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

// How U-Boot's autoboot is stopped: by the string "stop", while it waits
// silently after one line that says so (a keyed autoboot), or by any key,
// while it counts the seconds down.
enum class Autoboot { stop_string, any_key };

// What the boot does when it finds a torn image: nothing more, the console
// silent until the power is cycled; or U-Boot's boot command fails and
// leaves its prompt.
enum class TornImages { silent, prompt };

// Ways in which the instrument misbehaves on purpose, and how it boots.
struct InstrumentFaults {
    bool silent = false;               // never prints anything and ignores all input
    bool chatter = false;              // prints a status line every chatter_interval, forever
    bool no_firmware_updates = false;  // the boot loader's environment lacks firmware_updates
    // While the console has switched it to a rate of its own, the UART runs
    // this fraction off that rate (0.05: 5 % fast).
    double switched_rate_error = 0;
    Autoboot autoboot = Autoboot::stop_string;
    // How long the first-stage loader takes "stop" after its banner, and how
    // long U-Boot's autoboot waits (whole seconds for the countdown).
    Millis first_stage_window{5000};
    Millis autoboot_delay{5000};
    // How long the first-stage loader, once stopped, loads U-Boot before
    // U-Boot prints anything; what is typed meanwhile is lost.
    Millis uboot_load_time{0};
    // How long U-Boot's banner pauses after its first lines, as when it
    // probes its DRAM; what is typed before its autoboot prompt is lost, as
    // with a U-Boot that flushes its input before it looks for the stop.
    Millis banner_pause{0};
    TornImages torn_images = TornImages::silent;
    BootLoaderFaults boot_loader;
};

// The KELO-II as its serial console shows it, fed with bytes and the time:
// the application, which restarts on "syst:rest"; the first-stage boot
// loader, which enters U-Boot on "stop" (and otherwise boots); U-Boot's
// autoboot (see Autoboot), which ends in the console when stopped (and
// otherwise boots); and the console itself (BootLoader). Booting starts the
// application when the flash holds no torn image (TornRanges), and
// otherwise halts or fails to the prompt (TornImages).
//
// Its power can fail and come back. While off it prints and reads nothing;
// RAM, the console's working environment and what waits to be sent are
// lost, and flash work under way stops where it is (BootLoader::power_cut).
// Power coming back starts it as a restart does: the first-stage loader
// after restart_time. What it prints waits in
// its UART's transmit queue until it leaves by take_output() or
// output_sent(); beyond output_limit bytes, what nobody takes is lost. Its
// UART runs at the rate closest to the console's that its clock makes, and
// at loadx's while the console switches it.
class Instrument {
public:
    // countdown: U-Boot's autoboot, of either kind; halted: a boot that
    // found a torn image and does nothing more.
    enum class Stage {
        application,
        restarting,
        first_stage,
        loading,  // the first stage loads U-Boot, and U-Boot starts up to its autoboot prompt
        countdown,
        console,
        halted,
        off
    };

    static constexpr Millis restart_time{300};
    static constexpr Millis chatter_interval{250};
    static constexpr std::size_t output_limit = 4 * 1024 * 1024;

    // Starts with the application running, on that board.
    Instrument(InstrumentFaults faults, FlashSpeed flash_speed, Flash& flash,
               SavedEnvironment& saved, Millis now, Log log = {},
               std::uint64_t uart_clock = default_uart_clock, Board board = {});

    // Notes in record what it does from now on.
    void keep_record(InstrumentRecord& record) { _record = &record; }
    // Goes to the boot-loader console at once, as if autoboot had been
    // stopped and the flash probed.
    void enter_console(Millis now);
    // Switch its power; each does nothing when the power already is so.
    void power_off(Millis now);
    void power_on(Millis now);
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
    const Board& board() const { return _board; }
    // The console's working environment, while the console runs.
    const Environment* environment() const;

private:
    void _type_in_application(std::string_view bytes, Millis now);
    // Looks for "stop" in what is typed; returns how much of bytes it read.
    std::size_t _find_stop(std::string_view bytes, bool& found);
    void _enter_stage(Stage stage, Millis now);
    void _type_at_autoboot(std::string_view bytes, Millis now);
    void _autoboot_tick(Millis now);
    // The end of a stretch of the loading stage: U-Boot starts printing.
    void _loading_done(Millis now);
    void _boot(Millis now);
    void _boot_application();
    bool _running() const { return _stage != Stage::off && _stage != Stage::halted; }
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
    Board _board;
    Ram _ram;
    Stage _stage = Stage::application;
    std::optional<Millis> _stage_until;
    std::string _typed;           // the application's line, or the last keys typed at a boot loader
    unsigned _autoboot_left = 0;  // seconds the any-key countdown still shows
    bool _banner_begun = false;   // U-Boot has printed its banner's first lines and pauses
    std::optional<BootLoader> _boot_loader;
    Millis _next_chatter;
    unsigned _chatter_count = 0;
    Bytes _output;
};

}  // namespace kelo2sim
