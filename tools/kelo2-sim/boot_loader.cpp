#include "boot_loader.hpp"

#include "checksum.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

namespace kelo2sim {
namespace {

constexpr std::string_view prompt = "=> ";
constexpr std::string_view version_text = "U-Boot 2022.01-kelo2-sim (KELO-II)";
constexpr std::uint64_t default_load_address = 0x1000;
// Four bytes less than the 64 KiB sector that saveenv writes. _setenv enforces this limit and
// _printenv reports it.
constexpr std::size_t environment_capacity = 65532;
// saveenv erases and writes one sector of this size.
constexpr std::uint64_t environment_sector = 64 * 1024;
// The rate that loadx names when it keeps the console's rate.
constexpr std::uint64_t plain_loadx_baud = 115200;
constexpr char enter = '\r', esc = 0x1B;

// A hex number as the boot loader reads one: an optional 0x, then at least one
// hex digit and nothing else.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    // The prefix has to go first, because from_chars reads bare digits and would stop at the x. A
    // lone "0x" is too short to be stripped and fails for that reason.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The end check refuses trailing text such as "10g", and the error check refuses a number
    // beyond 64 bits. from_chars takes no minus sign for an unsigned type.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A hex number as U-Boot's hextoul reads one: an optional 0x, then the
// leading hex digits; 0 without any.
std::uint64_t leading_hex(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

// A number as U-Boot's dectoul reads one: its leading decimal digits, 0
// without any (here it stays at the largest value rather than overflow).
std::uint64_t leading_decimal(std::string_view text) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test divides rather than multiplies, so it cannot overflow itself. Once at the
        // largest value, further digits leave it there. "115200abc" gives 115200.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    return value;
}

// C's "%#x": 0x before the digits, except for zero.
std::string alt_hex(std::uint64_t value) {
    return value == 0 ? std::string("0") : fmt::format("{:#x}", value);
}

// The bytes the environment takes in flash: "name=value" and a zero each.
std::size_t environment_size(const Environment& environment) {
    std::size_t size = 0;
    // The two extra bytes are the '=' and the closing zero, so a=1 counts as 4.
    for (const auto& [name, value] : environment.variables())
        size += name.size() + value.size() + 2;
    return size;
}

void print_line(Bytes& out, std::string_view text) {
    out += text;
    out += "\r\n";
}

// The status line of "sf erase".
void print_erase_status(Bytes& out, std::uint64_t offset, std::uint64_t length,
                        std::string_view status) {
    print_line(out, fmt::format("SF: {} bytes @ {} Erased: {}", length, alt_hex(offset), status));
}

// The boot loader's answer to a memory range that does not lie in DRAM.
void print_outside_ram(Bytes& out, const Ram& ram, std::uint64_t address, std::uint64_t length) {
    print_line(out, fmt::format("## Error: memory 0x{:08x} + {:#x} lies outside DRAM ({} MiB)",
                                address, length, ram.size() >> 20));
}

// zlib takes unzip's size as 32 bits (U-Boot passes it as an int); without
// one, as all of them set.
constexpr std::uint64_t unzip_no_limit = 0xFFFFFFFF;

bool always(const std::vector<std::string>&) { return true; }
bool never(const std::vector<std::string>&) { return false; }
// "sf" repeats, except an erase.
bool unless_erase(const std::vector<std::string>& args) {
    return args.size() < 2 || args[1] != "erase";
}

}  // namespace

namespace {

// length bytes at rate bytes a second (0: at once), rounded up to the millisecond.
Millis work_time(std::uint64_t length, std::uint64_t rate) {
    if (rate == 0)
        return Millis::zero();
    // Whole seconds and the rest apart, so that nothing overflows.
    const std::uint64_t seconds = length / rate;
    const std::uint64_t rest = length % rate;
    // Adding rate - 1 before the division rounds the rest up. For 10 bytes at 3 a second, that is
    // 3 whole seconds and a rest of 1, and (1000 + 2) / 3 = 334, so 3334 ms.
    return Millis(seconds * 1000 + (rest * 1000 + rate - 1) / rate);
}

}  // namespace

Millis FlashSpeed::time_for(std::uint64_t length) const {
    return work_time(length, bytes_per_second);
}

// Reads use the general rate when they have none of their own. A rate of 0 makes the work instant.
Millis FlashSpeed::read_time_for(std::uint64_t length) const {
    return work_time(length, read_bytes_per_second.value_or(bytes_per_second));
}

BootLoader::BootLoader(const BootLoaderFaults& faults, FlashSpeed flash_speed, Flash& flash,
                       SavedEnvironment& saved, Ram& ram, const Board& board,
                       Environment environment, Log log, InstrumentRecord* record)
    : _faults(faults),
      _flash_speed(flash_speed),
      _flash(flash),
      _saved(saved),
      _ram(ram),
      _board(board),
      _environment(std::move(environment)),
      _log(std::move(log)),
      _record(record) {}

void BootLoader::start(Bytes& out) { out += prompt; }

// Bytes are taken as arriving at now. After a reset they are dropped, and advance and deadline do
// nothing either.
void BootLoader::receive(std::string_view bytes, Millis now, Bytes& out) {
    if (_reset)
        return;
    _process(now, out);  // a command due by now ends before these bytes arrive
    _input += bytes;
    _process(now, out);
}

void BootLoader::advance(Millis now, Bytes& out) {
    if (!_reset)
        _process(now, out);
}

// The next time at which advance has something to do, or nothing when the console waits for input
// or for its output to drain. The cases come in the same order as in _process, which matters
// because a transfer has no receiver while the switch before it is still going on.
std::optional<Millis> BootLoader::deadline() const {
    if (_reset)
        return std::nullopt;
    if (_work)
        return _work->until;
    if (_switch) {
        const auto step = _switch->step;
        if (step == RateSwitch::Step::pause_before || step == RateSwitch::Step::pause_after)
            return _switch->until;
        return std::nullopt;  // for its output to leave, or for a key
    }
    if (_transfer)
        return _transfer->receiver->deadline();
    return std::nullopt;
}

// Loops until the current activity has to wait for time, input or the output. _read marks how far
// _input has been consumed; it is a member because _step_switch and _erase_block take bytes from
// the same input. What was consumed is removed once, at the end.
void BootLoader::_process(Millis now, Bytes& out) {
    _read = 0;
    while (!_reset) {
        if (_work) {
            if (now < _work->until)
                break;
            // The work is moved out and cleared before finish runs, because finish may install new
            // work, as the erase loop does for its next block.
            const Work work = std::move(*_work);
            _work.reset();
            work.finish(work.until, out);
            // New work here means that the same command goes on, so the rest of the line has to
            // wait.
            if (!_work)
                _run_pending(now, out);
        } else if (_switch) {
            // The switch comes before the transfer: a transfer that awaits its rate switch already
            // exists but has no receiver to dereference.
            if (!_step_switch(now, out))
                break;
        } else if (_transfer) {
            XmodemReceiver& receiver = *_transfer->receiver;
            receiver.advance(now, out);
            // The outcome is looked at before another byte is fed in, and bytes go in singly, so
            // input behind the end of a transfer stays for the switch back or for the line editor.
            if (receiver.outcome() != XmodemReceiver::Outcome::running) {
                _end_transfer(now, out);
            } else if (receiver.ready() && _read < _input.size()) {
                receiver.receive(static_cast<std::uint8_t>(_input[_read++]), now, out);
            } else {
                break;
            }
        } else if (_read < _input.size()) {
            // With scripted replies the echo is held back until the line is complete, since
            // _take_line drops it when a reply takes its place.
            Bytes& echo = _faults.replies.empty() ? out : _held_echo;
            const auto line = _editor.type(static_cast<std::uint8_t>(_input[_read++]), echo);
            if (line)
                _take_line(*line, now, out);
        } else {
            break;
        }
    }
    if (_reset) {
        // A reset discards unread input along with the rest of the console's activity.
        _input.clear();
    } else {
        _input.erase(0, _read);
        _keep_fifo();
    }
    _read = 0;
}

// Ends the running work without its finish, so no status line appears. Work with a cut function,
// such as sf read and sf write, gets to apply its partial effect first; erase and saveenv have
// none, so what their finish would have done does not happen.
void BootLoader::power_cut(Millis now) {
    if (_work && _work->cut)
        _work->cut(now);
    _work.reset();
}

// While a command works or the console pauses, nothing reads the UART: what
// does not fit in its FIFO is lost.
void BootLoader::_keep_fifo() {
    if (!_deaf() || _input.size() <= fifo_size)
        return;
    // The loss is logged and counted before the resize, which keeps the oldest bytes and drops the
    // newest.
    if (_log)
        _log(
            fmt::format("console: receive FIFO overrun, {} bytes lost", _input.size() - fifo_size));
    if (_record)
        _record->lost_bytes += _input.size() - fifo_size;
    _input.resize(fifo_size);
}

// Takes the rate switch as far as it goes by now; false when it waits.
bool BootLoader::_step_switch(Millis now, Bytes& out) {
    using Step = RateSwitch::Step;
    // The steps run pause_before, flush, pause_after, await_key. True means that something moved
    // and _process should look again, even if it was just one byte dropped.
    RateSwitch& change = *_switch;
    switch (change.step) {
        case Step::pause_before:
        case Step::pause_after:
            if (now < change.until)
                return false;
            change.step = change.step == Step::pause_before ? Step::flush : Step::await_key;
            return true;
        case Step::flush:
            // Waits until the caller has taken the output, so that the announcement leaves at the
            // old rate before _baud changes.
            if (!out.empty())
                return false;
            _baud = change.baud;
            change.step = Step::pause_after;
            change.until = now + rate_switch_pause;
            return true;
        case Step::await_key:
            if (_read >= _input.size())
                return false;
            if (_input[_read++] != change.key)
                return true;  // anything else is dropped
            // The fault swallows the first returns as if they had not arrived. The count carries
            // over from one loadx to the next, so it limits the losses in total rather than per
            // transfer.
            if (change.key == enter && _lost_returns < _faults.lost_carriage_returns) {
                ++_lost_returns;
                return true;
            }
            _switch.reset();
            // A transfer that still exists tells the switch before a download from the one after
            // it, because _end_transfer clears _transfer before it switches back.
            if (_transfer)
                _start_download(now, out);
            else
                _run_pending(now, out);
            return true;
    }
    return false;
}

// Announces the new rate and starts the first pause. The rate itself changes later, in the flush
// step of _step_switch.
void BootLoader::_start_switch(std::uint64_t baud, char key, Millis now, Bytes& out) {
    print_line(out, fmt::format("## Switch baudrate to {} bps and press {} ...", baud,
                                key == enter ? "ENTER" : "ESC"));
    _switch = RateSwitch{RateSwitch::Step::pause_before, now + rate_switch_pause, baud, key};
}

// Runs finish now when the work takes no time, else keeps the console busy
// until it is done.
void BootLoader::_start_work(Millis duration, Millis now, std::function<void(Bytes& out)> finish,
                             Bytes& out, std::function<void(Millis now)> cut) {
    // Finishing inside the call leaves no work behind, so _run_pending goes straight on to the
    // next command.
    if (duration == Millis::zero())
        finish(out);
    else
        _work = Work{now + duration, [finish](Millis, Bytes& o) { finish(o); }, std::move(cut)};
}

// Notes the line, then answers it, or gives its scripted reply.
void BootLoader::_take_line(const TypedLine& line, Millis now, Bytes& out) {
    if (_record && !line.interrupted && !line.text.empty()) {
        _record->lines.push_back(line.text);
        _record->line_times.push_back(now);
    }
    if (!_faults.replies.empty()) {
        // Both values are taken and cleared for each line, so the echo of one line cannot leak
        // into the next and the quiet state covers just the line after a scripted reply.
        const Bytes echo = std::exchange(_held_echo, {});
        const bool quiet = std::exchange(_quiet_empty, false);
        if (const Bytes* reply = _scripted_reply(line.text)) {
            // The reply stands for everything the console would say: no echo, no command and no
            // prompt beyond what the reply itself contains. An empty line after it cannot repeat
            // an older command.
            out += *reply;
            _repeat = false;
            _quiet_empty = true;
            return;
        }
        // The empty line right after a scripted reply goes unanswered, without echo or prompt. A
        // second empty line is answered as usual.
        if (quiet && line.text.empty() && !line.interrupted)
            return;
        out += echo;
    }
    _enter(line, now, out);
}

const Bytes* BootLoader::_scripted_reply(std::string_view line) const {
    // An empty line has to be ruled out first, since an empty start would match it.
    if (line.empty())
        return nullptr;
    // The first match in list order wins, so a longer start must stand before a shorter one that
    // it begins with. The result points into _faults and is not a copy.
    for (const auto& [start, reply] : _faults.replies) {
        if (line.starts_with(start))
            return &reply;
    }
    return nullptr;
}

// An empty line runs the last line again if _repeat allows it, and otherwise just brings a new
// prompt. An interrupted line also ends the repeating.
void BootLoader::_enter(const TypedLine& line, Millis now, Bytes& out) {
    if (line.interrupted) {
        _repeat = false;
        out += prompt;
        return;
    }
    if (!line.text.empty()) {
        _last_line = line.text;
        // This is set before the commands run, so that _run can withdraw it for one that must not
        // repeat. A single such command keeps the whole line from repeating.
        _repeat = true;
    } else if (!_repeat) {
        out += prompt;
        return;
    }
    const auto commands = parse_line(_last_line);
    _pending.assign(commands.begin(), commands.end());
    _run_pending(now, out);
}

void BootLoader::_run_pending(Millis now, Bytes& out) {
    while (!_pending.empty()) {
        // Variables are expanded when a command's turn comes, not when the line is typed. A
        // command after loadx on the same line thus sees the filesize that the download set.
        const Args args = expand(_pending.front(), _environment);
        // The command leaves the queue before it runs, because it may clear the queue, as an
        // interrupted erase does, or be resumed past by a later call.
        _pending.pop_front();
        if (args.empty())
            continue;
        _run(args, now, out);
        if (_reset || _busy())
            return;  // the rest runs when the command is done
    }
    // The prompt comes once for the whole line, after its last command.
    out += prompt;
}

void BootLoader::_run(const Args& args, Millis now, Bytes& out) {
    if (_log)
        _log(fmt::format("console: {}", fmt::join(args, " ")));
    // An unknown command leaves _repeat as it was, so an empty line brings the same error again.
    const Command* command = _find(args[0]);
    if (!command) {
        print_line(out, fmt::format("Unknown command '{}' - try 'help'", args[0]));
        return;
    }
    if (!command->repeatable(args))
        _repeat = false;
    (this->*command->run)(args, now, out);
}

const std::vector<BootLoader::Command>& BootLoader::_commands() {
    static const std::vector<Command> commands = {
        // By name, as help lists them.
        {"bdinfo", "print Board Info structure", "", always, &BootLoader::_bdinfo},
        {"crc32", "checksum calculation", "address count\n    - compute CRC32 checksum", always,
         &BootLoader::_crc32},
        {"help", "print command description/usage",
         "\n\t- print brief description of all commands\n"
         "help command ...\n\t- print detailed usage of 'command'",
         always, &BootLoader::_help},
        {"loadx", "load binary file over serial line (xmodem mode)",
         "[ off ] [ baud ]\n"
         "    - load binary file over serial line with offset 'off' and baudrate 'baud'",
         never, &BootLoader::_loadx},
        {"printenv", "print environment variables",
         "\n    - print values of all environment variables\n"
         "printenv name ...\n    - print value of environment variable 'name'",
         always, &BootLoader::_printenv},
        {"reset", "perform RESET of the CPU", "", never, &BootLoader::_reset_command},
        {"saveenv", "save environment variables to persistent storage", "", never,
         &BootLoader::_saveenv},
        {"setenv", "set environment variables",
         "name value ...\n    - set environment variable 'name' to 'value ...'\n"
         "setenv name\n    - delete environment variable 'name'",
         never, &BootLoader::_setenv},
        {"sf", "SPI flash sub-system",
         "probe [[bus:]cs] [hz] [mode] - init the flash device\n"
         "sf read addr offset len         - read `len' bytes at flash `offset' to memory at "
         "`addr'\n"
         "sf write addr offset len        - write `len' bytes from memory at `addr' to flash "
         "`offset'\n"
         "sf erase offset [+]len          - erase `len' bytes from `offset';\n"
         "                                  `+len' rounds `len' up to the erase size",
         unless_erase, &BootLoader::_sf},
        {"unzip", "unzip a memory region", "srcaddr dstaddr [dstsize]", always,
         &BootLoader::_unzip},
        {"version", "print monitor version", "", always, &BootLoader::_version},
    };
    return commands;
}

// Whether the boot loader lacks the command, by a fault.
bool BootLoader::_lacks(std::string_view name) const {
    return (name == "unzip" && _faults.no_unzip) || (name == "help" && _faults.no_help) ||
           (name == "bdinfo" && _faults.no_bdinfo);
}

// A command by its name or by a prefix that names no other command.
const BootLoader::Command* BootLoader::_find(std::string_view name) const {
    const Command* found = nullptr;
    for (const Command& command : _commands()) {
        if (_lacks(command.name))
            continue;
        if (command.name == name)
            return &command;
        if (command.name.starts_with(name)) {
            if (found)
                return nullptr;
            found = &command;
        }
    }
    return found;
}

// As U-Boot's cmd_usage: the name and summary, an empty line, and its usage.
void BootLoader::_print_usage(const Command& command, Bytes& out) {
    print_line(out, fmt::format("{} - {}", command.name, command.summary));
    print_line(out, "");
    print_line(out, "Usage:");
    std::string_view usage = command.usage;
    Bytes text = fmt::format("{} ", command.name);
    for (auto lf = usage.find('\n'); lf != std::string_view::npos; lf = usage.find('\n')) {
        text += usage.substr(0, lf);
        text += "\r\n";
        usage.remove_prefix(lf + 1);
    }
    text += usage;
    print_line(out, text);
}

void BootLoader::_help(const Args& args, Millis, Bytes& out) {
    if (args.size() == 1) {
        for (const Command& command : _commands()) {
            if (!_lacks(command.name))
                print_line(out, fmt::format("{:<10}- {}", command.name, command.summary));
        }
        return;
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (const Command* command = _find(args[i])) {
            _print_usage(*command, out);
        } else {
            print_line(out, fmt::format("Unknown command '{}' - try 'help' without arguments for "
                                        "list of all known commands",
                                        args[i]));
            print_line(out, "");
        }
    }
}

void BootLoader::_version(const Args&, Millis, Bytes& out) {
    print_line(out, "");
    print_line(out, version_text);
}

void BootLoader::_printenv(const Args& args, Millis, Bytes& out) {
    if (args.size() == 1) {
        for (const auto& [name, value] : _environment.variables())
            print_line(out, fmt::format("{}={}", name, value));
        print_line(out, "");
        print_line(out, fmt::format("Environment size: {}/{} bytes", environment_size(_environment),
                                    environment_capacity));
        return;
    }
    // A name that is not defined gets its error line and the remaining names are still shown.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto value = _environment.get(args[i]);
        if (value)
            print_line(out, fmt::format("{}={}", args[i], *value));
        else
            print_line(out, fmt::format("## Error: \"{}\" not defined", args[i]));
    }
}

void BootLoader::_setenv(const Args& args, Millis, Bytes& out) {
    if (args.size() < 2) {
        print_line(out, "Usage:");
        print_line(out, "setenv name value ...");
        print_line(out, "    - set environment variable 'name' to 'value ...'");
        print_line(out, "setenv name");
        print_line(out, "    - delete environment variable 'name'");
        return;
    }
    const std::string& name = args[1];
    if (name.find('=') != std::string::npos) {
        print_line(out,
                   fmt::format("## Error: illegal character '=' in variable name \"{}\"", name));
        return;
    }
    if (args.size() == 2) {
        _environment.erase(name);
        return;
    }
    // The words are joined with single spaces: the arguments a, b and c after setenv set a to "b
    // c".
    _environment.set(name, fmt::format("{}", fmt::join(args.begin() + 2, args.end(), " ")));
    // The size is checked after the change, since a new value may replace a longer one. On
    // overflow the variable is deleted, so its former value is lost as well.
    if (environment_size(_environment) > environment_capacity) {
        _environment.erase(name);
        print_line(out, fmt::format("## Error: environment overflow, \"{}\" deleted", name));
    }
}

void BootLoader::_saveenv(const Args&, Millis now, Bytes& out) {
    // No line end here: the outcome continues on this line when the work is done.
    out += "Saving Environment to SPIFlash... Erasing SPI flash...";
    // The sector is erased and written, and the slow-saveenv fault adds its delay.
    const Millis duration = _flash_speed.time_for(2 * environment_sector) + _faults.saveenv_delay;
    // The environment is saved when the time is up, so a power cut before that leaves the previous
    // save in place.
    _start_work(
        duration, now, [this](Bytes& o) { _write_environment(o); }, out);
}

void BootLoader::_write_environment(Bytes& out) {
    try {
        // A SimError from the save becomes a failure message on the console, and the count of
        // saves goes up just after a save that succeeded.
        _saved.save(_environment);
        if (_record)
            ++_record->saves;
        out += "Writing to SPI flash...done\r\n";
        print_line(out, "OK");
        if (_log)
            _log("saveenv: environment saved");
    } catch (const SimError& e) {
        out += "Writing to SPI flash...failed\r\n";
        print_line(out, "Failed (-5)");
        if (_log)
            _log(fmt::format("saveenv: {}", e.what()));
    }
}

void BootLoader::_sf(const Args& args, Millis now, Bytes& out) {
    const std::string_view sub = args.size() > 1 ? std::string_view(args[1]) : "";
    if (sub == "probe") {
        _probed = true;
        print_line(
            out,
            fmt::format("SF: Detected {} with page size {} Bytes, erase size {} KiB, total {} MiB",
                        _flash.part().name, Flash::page_size, _flash.erase_size() / 1024,
                        Flash::size / (1024 * 1024)));
        return;
    }
    if (sub != "erase" && sub != "write" && sub != "read") {
        _print_usage(*_find("sf"), out);
        return;
    }
    if (!_probed) {
        print_line(out, "No SPI flash selected. Please run `sf probe'");
        return;
    }
    if (sub == "erase")
        _sf_erase(args, now, out);
    else
        _sf_read_write(args, now, out);
}

void BootLoader::_sf_erase(const Args& args, Millis now, Bytes& out) {
    if (args.size() != 4) {
        _print_usage(*_find("sf"), out);
        return;
    }
    const auto offset = parse_hex(args[2]);
    std::string_view length_text = args[3];
    const bool round_up = length_text.starts_with('+');
    if (round_up)
        length_text.remove_prefix(1);
    auto length = parse_hex(length_text);
    if (!offset || !length) {
        _print_usage(*_find("sf"), out);
        return;
    }
    const std::uint64_t sector = _flash.erase_size();
    if (round_up)
        *length = (*length + sector - 1) / sector * sector;
    if (*length == 0)
        return;  // the real boot loader fails an empty erase without a word
    if (*offset > Flash::size || *length > Flash::size - *offset) {
        print_line(out,
                   fmt::format("ERROR: attempting erase past flash size ({:#x})", Flash::size));
        return;
    }
    if (*offset % sector || *length % sector) {
        print_line(out, "SF: Erase offset/length not multiple of erase size");
        print_erase_status(out, *offset, *length, "ERROR");
        return;
    }
    // A failing status, too, comes when the flash has done the work.
    if (_faults.erase_status != "OK") {
        const auto finish = [offset = *offset, length = *length, status = _faults.erase_status](
                                Bytes& o) { print_erase_status(o, offset, length, status); };
        _start_work(_flash_speed.time_for(*length) + _faults.flash_delay, now, finish, out);
        return;
    }
    _erase_sector(*offset, *length, 0, now, out);
}

// U-Boot's erase loop from the sector at offset + done: it reads a waiting
// byte, if any, and stops at Ctrl-C; otherwise it erases the sector, which
// takes the flash's time (the first one also the flash_delay fault's).
// Sectors end at start + time_for(bytes erased so far), so the whole erase
// takes as long as one piece of work would.
void BootLoader::_erase_sector(std::size_t offset, std::size_t length, std::size_t done,
                               Millis start, Bytes& out) {
    if (done == length) {
        print_erase_status(out, offset, length, "OK");
        return;
    }
    constexpr char ctrl_c = 0x03;
    if (_read < _input.size() && _input[_read++] == ctrl_c) {
        if (_log)
            _log(fmt::format("sf erase: interrupted by Ctrl-C after {} bytes", done));
        _pending.clear();  // U-Boot drops the rest of the line after a Ctrl-C
        print_erase_status(out, offset, length, "ERROR");
        return;
    }
    _flash.torn().erasing(offset, length);
    const std::size_t sector = _flash.erase_size();
    const Millis until = start + _faults.flash_delay + _flash_speed.time_for(done + sector);
    const auto finish = [this, offset, length, done, start, sector](Millis, Bytes& o) {
        try {
            _flash.erase(offset + done, sector);
        } catch (const SimError& e) {
            if (_log)
                _log(fmt::format("sf erase: {}", e.what()));
            print_erase_status(o, offset, length, "ERROR");
            return;
        }
        _erase_sector(offset, length, done + sector, start, o);
    };
    _work = Work{until, finish, {}};
}

void BootLoader::_sf_read_write(const Args& args, Millis now, Bytes& out) {
    const bool write = args[1] == "write";
    if (args.size() != 5) {
        _print_usage(*_find("sf"), out);
        return;
    }
    const auto address = parse_hex(args[2]);
    const auto offset = parse_hex(args[3]);
    const auto length = parse_hex(args[4]);
    if (!address || !offset || !length) {
        _print_usage(*_find("sf"), out);
        return;
    }
    print_line(out, fmt::format("device 0 offset {:#x}, size {:#x}", *offset, *length));
    if (*offset > Flash::size || *length > Flash::size - *offset) {
        print_line(
            out, fmt::format("ERROR: attempting {} past flash size ({:#x})", args[1], Flash::size));
        return;
    }
    if (!write)
        _note_write("sf read", *address, *length);
    if (!_ram.contains(*address, *length)) {
        print_outside_ram(out, _ram, *address, *length);
        return;
    }
    // The status, also a failing one, comes when the flash has done the work.
    const auto finish = [this, write, address = *address, offset = *offset,
                         length = *length](Bytes& o) {
        const auto status_line = [&](std::string_view status) {
            print_line(o, fmt::format("SF: {} bytes @ {} {}: {}", length, alt_hex(offset),
                                      write ? "Written" : "Read", status));
        };
        if (write && _faults.write_status != "OK") {
            status_line(_faults.write_status);
            return;
        }
        try {
            if (write) {
                _flash.write(offset, _written_data(address, offset, length));
                _flash.torn().written(offset);
            } else {
                _ram.write(address, _flash.read(offset, length));
            }
            status_line("OK");
        } catch (const SimError& e) {
            if (_log)
                _log(fmt::format("sf {}: {}", write ? "write" : "read", e.what()));
            status_line("ERROR");
        }
    };
    const Millis duration =
        write ? _flash_speed.time_for(*length) : _flash_speed.read_time_for(*length);
    const Millis end = now + duration + _faults.flash_delay;
    // A write cut short has written its bytes in proportion to the time it had.
    const auto cut = [this, write, start = now, end, address = *address, offset = *offset,
                      length = *length](Millis at) {
        if (!write || _faults.write_status != "OK")
            return;
        const auto part = std::min(
            length, static_cast<std::uint64_t>(static_cast<double>(length) *
                                               static_cast<double>((at - start).count()) /
                                               static_cast<double>((end - start).count())));
        _flash.torn().write_cut(offset, length);
        try {
            _flash.write(offset, _written_data(address, offset, part));
        } catch (const SimError& e) {
            if (_log)
                _log(fmt::format("sf write: {}", e.what()));
        }
        if (_log)
            _log(fmt::format("sf write: power cut after {} of {} bytes", part, length));
    };
    _start_work(duration + _faults.flash_delay, now, finish, out, cut);
}

// What sf write puts in the flash: length bytes from RAM, as the stuck-bits
// fault lets them land.
Bytes BootLoader::_written_data(std::uint64_t address, std::uint64_t offset,
                                std::uint64_t length) const {
    // The flash offset is passed along because the stuck positions depend on where a byte lands,
    // not on its place in the data.
    Bytes data = _ram.read(address, length);
    return _faults.stuck_flash_bits ? _stick_bits(offset, std::move(data)) : data;
}

void BootLoader::_loadx(const Args& args, Millis now, Bytes& out) {
    const auto address = args.size() > 1 ? parse_hex(args[1]) : default_load_address;
    if (!address) {
        print_line(out, "Usage:");
        print_line(out, "loadx [ off ] [ baud ]");
        print_line(out,
                   "    - load binary file over serial line with offset 'off' and baudrate 'baud'");
        return;
    }
    if (!_ram.contains(*address, 1)) {
        _note_write("loadx", *address, 1);
        print_line(out, fmt::format("## Error: 0x{:08x} lies outside DRAM ({} MiB)", *address,
                                    _ram.size() >> 20));
        return;
    }
    // A rate, as "loadx ADDR BAUD" gives one, switches the UART to it first;
    // none (0) or the console's own does not.
    std::uint64_t baud = args.size() > 2 ? leading_decimal(args[2]) : 0;
    if (baud == _baud)
        baud = 0;
    _transfer.emplace(Transfer{*address, 0, std::nullopt, baud});
    if (baud != 0)
        _start_switch(baud, enter, now, out);
    else
        _start_download(now, out);
}

void BootLoader::_start_download(Millis now, Bytes& out) {
    print_line(out, fmt::format("## Ready for binary (xmodem) download to 0x{:08x} at {} bps...",
                                _transfer->address,
                                _transfer->baud != 0 ? _transfer->baud : plain_loadx_baud));
    const auto sink = [this](std::string_view data) {
        const std::uint64_t at = _transfer->address + _transfer->stored;
        if (!_transfer->misused && _note_write("loadx", at, data.size()))
            _transfer->misused = true;
        if (!_ram.contains(at, data.size()))
            return false;
        _ram.write(at, data);
        _transfer->stored += data.size();
        return true;
    };
    _transfer->receiver.emplace(_faults.xmodem, sink, now, out);
}

void BootLoader::_end_transfer(Millis now, Bytes& out) {
    using Outcome = XmodemReceiver::Outcome;
    // The results are copied out first, because clearing _transfer destroys the receiver that
    // holds them.
    const Outcome outcome = _transfer->receiver->outcome();
    const std::uint64_t address = _transfer->address;
    const std::uint64_t size = _transfer->stored;
    const bool switched = _transfer->baud != 0;
    const unsigned blocks = _transfer->receiver->blocks();
    _transfer.reset();
    if (outcome == Outcome::cancelled)
        print_line(out, "Cancelled");
    else if (outcome == Outcome::timed_out)
        print_line(out, "Timed out");
    else if (outcome == Outcome::no_room)
        print_line(out, "## Error: the download does not fit in DRAM");
    // The total is printed for a failed transfer too; its bytes stay in RAM.
    print_line(out, fmt::format("## Total Size      = 0x{:08x} = {} Bytes", size, size));
    print_line(out, fmt::format("## Start Addr      = 0x{:08x}", address));
    if (outcome == Outcome::complete) {
        // Plain hex without 0x, which parse_hex accepts, so that a later command can use it as a
        // length: 4660 bytes give "1234". A transfer that did not complete leaves the old value.
        _environment.set("filesize", fmt::format("{:x}", size));
        // The record copies the data before the fault below can damage it, so it holds what was
        // received. The last field is the number of lines noted so far.
        if (_record)
            _record->loads.push_back(
                {address, _ram.read(address, size), blocks, _record->lines.size()});
        // Completed transfers count from one: a setting of 2 damages the second and no other.
        if (++_completed_transfers == _faults.corrupt_ram_after_loadx)
            _corrupt_loaded(address, size);
    }
    if (outcome == Outcome::cancelled && _record)
        ++_record->cancels;
    if (_log)
        _log(fmt::format("loadx: {} bytes at 0x{:08x}{}", size, address,
                         outcome == Outcome::complete ? "" : " (transfer not completed)"));
    // The console goes back to its own rate and waits for ESC; the rest of the command line runs
    // after that key.
    if (switched)
        _start_switch(console_baud, esc, now, out);
    else
        _run_pending(now, out);
}

void BootLoader::_corrupt_loaded(std::uint64_t address, std::uint64_t size) {
    if (size == 0)
        return;  // nothing arrived that could be damaged
    // The middle byte is hit: 0x80 bytes at 0x1000 give 0x1040. Inverting it changes all eight
    // bits, so the data surely differs from what arrived.
    const std::uint64_t at = address + size / 2;
    const Bytes byte = _ram.read(at, 1);
    _ram.write(at, Bytes(1, static_cast<char>(~byte[0])));
    if (_log)
        _log(fmt::format("loadx: fault: the byte at 0x{:08x} inverted", at));
}

// The data as the flash takes it with stuck bits: a byte at a multiple of
// the stride keeps its lowest bit that should have been cleared, so an
// erased byte stays that much above what was written.
Bytes BootLoader::_stick_bits(std::size_t offset, Bytes data) const {
    const std::size_t stride = BootLoaderFaults::stuck_bits_stride;
    std::size_t stuck = 0;
    // Starts at the first flash address that is a multiple of the stride. With a stride of 10 and
    // an offset of 23, i starts at 7, which is address 30; the outer remainder makes an offset of
    // 30 start at 0 rather than 10.
    for (std::size_t i = (stride - offset % stride) % stride; i < data.size(); i += stride) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        // Finds the lowest zero bit: for 0xF0 it is 0x01 and the byte becomes 0xF1, for 0x03 it is
        // 0x04 and the byte becomes 0x07. 0xFF has no zero bit; the cast to eight bits then leaves
        // 0, and the byte stays as it is.
        const auto lowest_clear = static_cast<std::uint8_t>(~byte & (byte + 1));
        if (lowest_clear) {
            data[i] = static_cast<char>(byte | lowest_clear);
            ++stuck;
        }
    }
    if (_log && stuck)
        _log(fmt::format("sf write: fault: {} bytes keep a bit set", stuck));
    return data;
}

void BootLoader::_crc32(const Args& args, Millis now, Bytes& out) {
    const auto address = args.size() == 3 ? parse_hex(args[1]) : std::nullopt;
    const auto length = args.size() == 3 ? parse_hex(args[2]) : std::nullopt;
    if (!address || !length) {
        print_line(out, "Usage:");
        print_line(out, "crc32 address count");
        print_line(out, "    - compute CRC32 checksum");
        return;
    }
    if (!_ram.contains(*address, *length)) {
        print_outside_ram(out, _ram, *address, *length);
        return;
    }
    // The processor reads the range at its rate; the answer comes at the end.
    const auto finish = [this, address = *address, length = *length](Bytes& o) {
        // In pieces, so that a long range costs no copy of itself.
        constexpr std::uint64_t piece = 1 << 20;
        std::uint32_t crc = 0;
        for (std::uint64_t done = 0; done < length; done += piece)
            crc = crc32(_ram.read(address + done, std::min(piece, length - done)), crc);
        const auto end = static_cast<std::uint32_t>(address + length - 1);  // 32 bits, as U-Boot's
        print_line(o, fmt::format("crc32 for {:08x} ... {:08x} ==> {:08x}", address, end, crc));
    };
    _start_work(work_time(*length, _board.crc32_bytes_per_second), now, finish, out);
}

// "unzip SRC DST [SIZE]" as U-Boot's: inflates the gzip member at SRC into
// DST, at most SIZE bytes, and sets filesize. The processor puts out the
// bytes at its rate; the answer and the bytes in RAM come at the end.
void BootLoader::_unzip(const Args& args, Millis now, Bytes& out) {
    if (args.size() < 3 || args.size() > 4) {
        _print_usage(*_find("unzip"), out);
        return;
    }
    const std::uint64_t source = leading_hex(args[1]);
    const std::uint64_t destination = leading_hex(args[2]);
    const std::uint64_t limit = std::min(
        args.size() == 4 ? leading_hex(args[3]) & unzip_no_limit : unzip_no_limit, _ram.size());
    // Shared, so that the work's copies do not copy the bytes.
    auto inflated = std::make_shared<Inflated>(gunzip(_ram, source, limit));
    const Millis duration = work_time(inflated->data.size(), _board.unzip_bytes_per_second);
    const auto finish = [this, destination, inflated](Bytes& o) {
        _finish_unzip(destination, std::move(*inflated), o);
    };
    _start_work(duration, now, finish, out);
}

void BootLoader::_finish_unzip(std::uint64_t destination, Inflated inflated, Bytes& out) {
    const bool whole = !inflated.error;
    if (whole && ++_completed_unzips == _faults.unzip_error_at) {
        if (_log)
            _log("unzip: fault: inflate fails");
        print_line(out, "Error: inflate() returned -3");
        return;
    }
    Bytes& data = inflated.data;
    if (whole && _completed_unzips == _faults.unzip_short_at && !data.empty()) {
        data.pop_back();
        if (_log)
            _log("unzip: fault: one byte short");
    }
    if (whole && _completed_unzips == _faults.corrupt_ram_after_unzip && !data.empty()) {
        data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 1);
        if (_log)
            _log(fmt::format("unzip: fault: the lowest bit at 0x{:08x} inverted",
                             destination + data.size() / 2));
    }
    if (!data.empty()) {
        _note_write("unzip", destination, data.size());
        if (!_ram.contains(destination, data.size())) {
            print_outside_ram(out, _ram, destination, data.size());
            return;
        }
        _ram.write(destination, data);
    }
    if (_log)
        _log(fmt::format("unzip: {} bytes at 0x{:08x}{}", data.size(), destination,
                         whole ? "" : " (" + *inflated.error + ")"));
    if (!whole) {
        print_line(out, *inflated.error);
        return;
    }
    print_line(out, fmt::format("Uncompressed size: {} = 0x{:X}", data.size(), data.size()));
    _environment.set("filesize", fmt::format("{:x}", data.size()));
}

void BootLoader::_bdinfo(const Args&, Millis, Bytes& out) {
    out += bdinfo_text(_board.ram, _board.bdinfo_form, console_baud);
}

// Notes a write that the host asked for where it must not write; says
// whether it was one.
bool BootLoader::_note_write(std::string_view command, std::uint64_t address,
                             std::uint64_t length) {
    const auto where = _board.ram.trespass(address, length);
    if (!where)
        return false;
    if (_record)
        _record->ram_misuses.push_back({std::string(command), address, length, *where});
    if (_log)
        _log(fmt::format("RAM misuse: {} writes 0x{:08x} + {:#x} {}", command, address, length,
                         *where));
    return true;
}

void BootLoader::_reset_command(const Args&, Millis, Bytes& out) {
    print_line(out, "resetting ...");
    // _run_pending stops on this flag without a prompt and _process drops the remaining input, so
    // the message is the console's last output.
    _reset = true;
    if (_record)
        ++_record->resets;
}

}  // namespace kelo2sim
