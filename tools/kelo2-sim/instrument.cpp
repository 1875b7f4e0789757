#include "instrument.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kelo2sim {
namespace {

constexpr std::string_view stop_key = "stop";
// Characters of an application line beyond this many are dropped, while CR or LF still ends the
// line.
constexpr std::size_t max_application_line = 256;

// Strips spaces and tabs at both ends, so that a command matches whatever its case or padding; a
// blank text gives an empty string.
std::string lower_trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    std::string result(first == std::string_view::npos ? std::string_view()
                                                       : text.substr(first, last - first + 1));
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The first-stage loader's banner, which names its window.
std::string first_stage_banner(Millis window) {
    return fmt::format(
        "\r\nKELO-II First Stage Boot Loader\r\nType 'stop' within {} s to enter U-Boot\r\n",
        static_cast<double>(window.count()) / 1000);
}

const std::string_view boot_loader_banner =
    "\r\n\r\nU-Boot 2022.01-kelo2-sim (KELO-II)\r\n\r\n"
    "Model: KELO-II\r\n"
    "DRAM:  1 GiB\r\n"
    "Loading Environment from SPIFlash... OK\r\n"
    "In:    serial\r\nOut:   serial\r\nErr:   serial\r\n";
// Where the banner pauses when it does (--banner-pause): while the DRAM is probed.
const std::size_t banner_pause_at = boot_loader_banner.find("1 GiB");

// The keyed autoboot's one line.
std::string stop_string_prompt(Millis delay) {
    return fmt::format("Autoboot in {} seconds, type 'stop' to abort\r\n",
                       static_cast<double>(delay.count()) / 1000);
}
// What U-Boot's boot command says when the image it loads is not whole.
const std::string_view torn_image_failure =
    "Wrong Image Format for bootm command\r\nERROR: can't get kernel image!";

// The any-key countdown's figure, as U-Boot prints it over the last one.
std::string countdown_figure(unsigned seconds) { return fmt::format("\b\b\b{:2} ", seconds); }

}  // namespace

Instrument::Instrument(InstrumentFaults faults, FlashSpeed flash_speed, Flash& flash,
                       SavedEnvironment& saved, Millis now, Log log, std::uint64_t uart_clock,
                       Board board)
    : _faults(std::move(faults)),
      _flash_speed(flash_speed),
      _flash(flash),
      _saved(saved),
      _logger(std::move(log)),
      _uart_clock(uart_clock),
      _uart{console_baud, uart_rate(uart_clock, console_baud)},
      _board(std::move(board)),
      _ram(_board.ram.banks),
      _next_chatter(now + chatter_interval) {}

const Environment* Instrument::environment() const {
    return _boot_loader ? &_boot_loader->environment() : nullptr;
}

void Instrument::enter_console(Millis now) {
    _enter_stage(Stage::console, now);
    // Must follow _enter_stage(), which creates the boot loader.
    _boot_loader->probe_flash();
}

void Instrument::power_off(Millis now) {
    if (_stage == Stage::off)
        return;
    advance(now);
    if (_boot_loader)
        _boot_loader->power_cut(now);
    _enter_stage(Stage::off, now);
    _ram = Ram(_board.ram.banks);
    _output.clear();
    _follow_uart();
    if (_record)
        _record->power.push_back({false, now});
}

void Instrument::power_on(Millis now) {
    if (_stage != Stage::off)
        return;
    if (_record)
        _record->power.push_back({true, now});
    _log("power on");
    _enter_stage(Stage::restarting, now);
}

void Instrument::receive(std::string_view bytes, Millis now) {
    if (_faults.silent)
        return;
    advance(now);
    bool found = false;
    switch (_stage) {
        case Stage::off:
        case Stage::halted:
            break;  // nothing reads what comes
        case Stage::application:
            _type_in_application(bytes, now);
            break;
        case Stage::restarting:
            break;  // nobody listens while the instrument restarts
        case Stage::first_stage:
            _find_stop(bytes, found);
            if (found) {
                _note_line(stop_key, now);
                // The rest of the line is lost in the start.
                const bool waits = _faults.uboot_load_time > Millis::zero() ||
                                   _faults.banner_pause > Millis::zero();
                _enter_stage(waits ? Stage::loading : Stage::countdown, now);
            }
            break;
        case Stage::loading:
            break;  // nobody listens while U-Boot loads and starts
        case Stage::countdown:
            _type_at_autoboot(bytes, now);
            break;
        case Stage::console:
            _boot_loader->receive(bytes, now, _output);
            break;
    }
    advance(now);
}

// The UART changes its rate when the console switches it, and returns to
// the console's when the instrument restarts.
void Instrument::_follow_uart() {
    const std::uint64_t baud = _boot_loader ? _boot_loader->baud() : console_baud;
    if (baud == _uart.baud)
        return;
    // The fault bends switched rates and leaves the console's own alone. If uart_rate() gives
    // 100000 and the error is 0.25, the UART runs at 125000.
    const double error = baud == console_baud ? 0 : _faults.switched_rate_error;
    _uart = {baud, static_cast<unsigned>(uart_rate(_uart_clock, baud) * (1 + error))};
    _log(fmt::format("console: UART at {} bps for {} ({:.1f} % off)", _uart.rate, baud,
                     percent_off(_uart.rate, baud)));
}

void Instrument::_keep_output() {
    // Cuts at the end, so the oldest waiting output survives and the newest is lost.
    if (_output.size() > output_limit)
        _output.resize(output_limit);
}

void Instrument::advance(Millis now) {
    if (_faults.silent)
        return;
    if (_boot_loader) {
        _boot_loader->advance(now, _output);
        if (_boot_loader->reset_requested())
            _enter_stage(Stage::restarting, now);
    }
    _follow_uart();
    while (_stage_until && now >= *_stage_until) {
        if (_stage == Stage::restarting)
            _enter_stage(Stage::first_stage, now);
        else if (_stage == Stage::loading)
            _loading_done(now);
        else if (_stage == Stage::countdown && _faults.autoboot == Autoboot::any_key)
            _autoboot_tick(*_stage_until);
        else
            _boot(now);
    }
    if (_faults.chatter && _running() && now >= _next_chatter) {
        if (!(_boot_loader && _boot_loader->transferring()))
            _output += fmt::format("[{:8}.{:03}] kelo2: status {} ok\r\n", now.count() / 1000,
                                   now.count() % 1000, ++_chatter_count);
        _next_chatter = now + chatter_interval;
    }
    _keep_output();
}

// Gives the earliest of the stage's end, the boot loader's deadline and the next status line, or
// nothing when none is set. Zero means that advance() is due already.
std::optional<Millis> Instrument::deadline() const {
    if (_faults.silent)
        return std::nullopt;
    std::optional<Millis> next = _stage_until;
    // Its output has left: the console's rate switch goes on at once.
    if (_boot_loader && _boot_loader->flushing() && _output.empty())
        return Millis::zero();
    if (_boot_loader) {
        const auto console = _boot_loader->deadline();
        if (console && (!next || *console < *next))
            next = console;
    }
    if (_faults.chatter && _running() && (!next || _next_chatter < *next))
        next = _next_chatter;
    return next;
}

void Instrument::_type_in_application(std::string_view bytes, Millis now) {
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            const std::string command = lower_trimmed(_typed);
            // The record gets the line as typed, before trimming and lowering. With CRLF the LF
            // ends an empty line, which is neither recorded nor a command.
            if (!_typed.empty())
                _note_line(_typed, now);
            _typed.clear();
            if (command == "syst:rest") {
                _log("application: syst:rest");
                _output += "KELO-II: restarting\r\n";
                _enter_stage(Stage::restarting, now);
                return;  // the rest is lost in the restart
            }
        } else if (_typed.size() < max_application_line) {
            _typed += c;
        }
    }
}

// The keyed autoboot takes "stop" and hands the console what follows it;
// the countdown takes any one key and hands it the rest.
void Instrument::_type_at_autoboot(std::string_view bytes, Millis now) {
    if (_faults.autoboot == Autoboot::any_key) {
        if (bytes.empty())
            return;
        _output += countdown_figure(0);
        // Creates the boot loader that the next line feeds. The key itself is swallowed, so bytes
        // "x\r" pass on just the CR.
        _enter_stage(Stage::console, now);
        _boot_loader->receive(bytes.substr(1), now, _output);
        return;
    }
    bool found = false;
    const std::size_t used = _find_stop(bytes, found);
    if (found) {
        _note_line(stop_key, now);
        _enter_stage(Stage::console, now);
        _boot_loader->receive(bytes.substr(used), now, _output);
    }
}

void Instrument::_loading_done(Millis now) {
    if (_banner_begun || _faults.banner_pause == Millis::zero()) {
        _enter_stage(Stage::countdown, now);
        return;
    }
    _output += boot_loader_banner.substr(0, banner_pause_at);
    _banner_begun = true;
    _stage_until = now + _faults.banner_pause;
}

// A second of the any-key countdown has passed.
void Instrument::_autoboot_tick(Millis now) {
    _output += countdown_figure(--_autoboot_left);
    if (_autoboot_left > 0) {
        // Here now is the time the tick was due, so the seconds stay evenly spaced however late
        // advance() is called.
        _stage_until = now + Millis(1000);
        return;
    }
    _output += "\r\n";
    _boot(now);
}

// Keeps the last four characters in _typed, so the word is found after other input and across
// calls. After "xst", the bytes "op\r" match at "p": the result is 2, the count of bytes used, and
// the CR is left for the caller.
std::size_t Instrument::_find_stop(std::string_view bytes, bool& found) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        _typed += bytes[i];
        if (_typed.size() > stop_key.size())
            _typed.erase(0, _typed.size() - stop_key.size());
        if (_typed == stop_key) {
            found = true;
            return i + 1;
        }
    }
    found = false;
    return bytes.size();
}

void Instrument::_enter_stage(Stage stage, Millis now) {
    _stage = stage;
    _typed.clear();
    _stage_until.reset();
    _boot_loader.reset();
    switch (stage) {
        case Stage::application:
            break;
        case Stage::restarting:
            _log("restarting");
            _stage_until = now + restart_time;
            break;
        case Stage::loading:
            _log("first-stage boot loader: loading U-Boot");
            _banner_begun = false;
            _stage_until = now + _faults.uboot_load_time;
            break;
        case Stage::first_stage:
            _log("first-stage boot loader");
            _output += first_stage_banner(_faults.first_stage_window);
            _stage_until = now + _faults.first_stage_window;
            break;
        case Stage::countdown:
            _log("U-Boot: autoboot countdown");
            _output += boot_loader_banner.substr(_banner_begun ? banner_pause_at : 0);
            _banner_begun = false;
            if (_faults.autoboot == Autoboot::any_key) {
                _autoboot_left = static_cast<unsigned>(_faults.autoboot_delay / Millis(1000));
                _output += "Hit any key to stop autoboot: ";
                _output += countdown_figure(_autoboot_left).substr(3);
                _stage_until = now + Millis(1000);
            } else {
                _output += stop_string_prompt(_faults.autoboot_delay);
                _stage_until = now + _faults.autoboot_delay;
            }
            break;
        case Stage::halted:
            _log("boot: a torn image; halted until the power is cycled");
            break;
        case Stage::off:
            _log("power off");
            break;
        case Stage::console: {
            _log("U-Boot: console");
            Environment environment = _saved.get();
            if (_faults.no_firmware_updates)
                environment.erase("firmware_updates");
            _boot_loader.emplace(_faults.boot_loader, _flash_speed, _flash, _saved, _ram, _board,
                                 std::move(environment), _logger, _record);
            _output += "\r\n";
            _boot_loader->start(_output);
            break;
        }
    }
}

// The boot command: the application starts when no image is torn.
void Instrument::_boot(Millis now) {
    // Torn ranges decide between three outcomes: with none the application starts, otherwise the
    // instrument halts or reports the failure and drops into the console, as _faults.torn_images
    // says.
    if (_flash.torn().whole()) {
        _boot_application();
        return;
    }
    for (const auto& [offset, length] : _flash.torn().ranges())
        _log(fmt::format("boot: the image at {:#x} ({} bytes) is torn", offset, length));
    if (_faults.torn_images == TornImages::silent) {
        _enter_stage(Stage::halted, now);
        return;
    }
    _output += torn_image_failure;
    _enter_stage(Stage::console, now);
}

void Instrument::_boot_application() {
    // The application stage sets no timer, so the time passed here is not used.
    _enter_stage(Stage::application, Millis::zero());
    _log("application running");
    _output += "Booting the application...\r\nKELO-II ready\r\n";
}

void Instrument::_note_line(std::string_view line, Millis now) {
    if (_record) {
        // Both lists grow together, so an index in one finds its partner in the other.
        _record->lines.emplace_back(line);
        _record->line_times.push_back(now);
    }
}

void Instrument::_log(std::string_view line) const {
    // Calling an empty std::function would throw; without a log the line is dropped.
    if (_logger)
        _logger(line);
}

}  // namespace kelo2sim
