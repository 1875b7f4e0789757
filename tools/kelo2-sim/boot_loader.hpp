#pragma once

#include "board.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "gunzip.hpp"
#include "instrument_record.hpp"
#include "line_editor.hpp"
#include "ram.hpp"
#include "shell.hpp"
#include "sim_types.hpp"
#include "uart_rate.hpp"
#include "xmodem_receiver.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo2sim {

// Ways in which the boot loader misbehaves on purpose.
struct BootLoaderFaults {
    std::string erase_status = "OK";  // the status word of "sf erase"; anything else fails it
    std::string write_status = "OK";  // the same for "sf write"
    Millis saveenv_delay{0};          // "saveenv" takes this long to write
    Millis flash_delay{0};            // sf erase, write and read each take this much longer
    // After the loadx transfer completed this many times in the boot (1 =
    // the first; 0 = never), the byte in the middle of the loaded data has
    // its bits inverted in RAM, damage that XMODEM did not see.
    unsigned corrupt_ram_after_loadx = 0;
    // "sf write" reports OK, but every byte at a flash offset divisible by
    // stuck_bits_stride keeps the lowest of the bits it should have cleared.
    bool stuck_flash_bits = false;
    static constexpr std::size_t stuck_bits_stride = 4096;
    // Commands the boot loader lacks: they answer as unknown commands, and
    // help neither lists nor describes them.
    bool no_unzip = false;
    bool no_help = false;
    bool no_bdinfo = false;
    // The unzip that inflates whole for the N-th time in the boot (1 = the
    // first; 0 = never) prints "Error: inflate() returned -3" and writes
    // nothing; writes and reports one byte less than it inflated; or has one
    // bit of its output inverted in RAM and answers as if all was well.
    unsigned unzip_error_at = 0;
    unsigned unzip_short_at = 0;
    unsigned corrupt_ram_after_unzip = 0;
    // This many carriage returns typed at loadx's rate get lost before one
    // ends the wait for the switch.
    unsigned lost_carriage_returns = 0;
    // A line that starts with a key gets that reply in place of all the
    // console prints for it (echo, answer, prompt) and for an empty line
    // right after it; an empty reply is silence. While any are set, the
    // console echoes a line only once it ends.
    std::map<std::string, Bytes, std::less<>> replies;
    XmodemFaults xmodem;
};

// How fast the SPI flash erases, writes and reads.
struct FlashSpeed {
    static constexpr std::uint64_t default_bytes_per_second = 1'000'000;

    FlashSpeed() = default;
    explicit FlashSpeed(std::uint64_t rate, std::optional<std::uint64_t> read_rate = std::nullopt)
        : bytes_per_second(rate), read_bytes_per_second(read_rate) {}

    std::uint64_t bytes_per_second = default_bytes_per_second;  // 0: the flash works at once
    // Reads alone, which a real SPI NOR flash does many times faster than it
    // erases and writes; empty: at bytes_per_second.
    std::optional<std::uint64_t> read_bytes_per_second;

    // How long erasing or writing length bytes takes, rounded up to whole
    // milliseconds so that it never ends before length / rate.
    Millis time_for(std::uint64_t length) const;
    // The same for reading.
    Millis read_time_for(std::uint64_t length) const;
};

// Where the simulator reports what happens, one line at a time.
using Log = std::function<void(std::string_view line)>;

// The U-Boot console once autoboot has been stopped: an echoing line input
// with the prompt "=> ", the shell's $name expansion, the commands help,
// printenv, setenv, saveenv, sf (probe, erase, write, read), loadx, crc32,
// unzip, bdinfo, reset and version, and the repeat of the last command on
// an empty line. Fed with bytes and the time; writes what the console prints
// to `out`. It works on its own copy of the saved environment, which only
// "saveenv" writes back. Flash work, saveenv, unzip and crc32 take time;
// meanwhile the console reads nothing, and what arrives waits in the UART's
// receive FIFO (fifo_size bytes; the rest is lost) until the command is
// done; but "sf erase", like
// U-Boot's erase loop, reads one waiting byte before each erase block and
// stops with an error on Ctrl-C. An XMODEM transfer reads the line as it
// comes.
//
// "loadx ADDR BAUD" with a rate other than the console's switches the UART
// to BAUD for the transfer and back afterwards, with U-Boot's dialogue: the
// switch line, a pause, the output emptied, the new rate, a pause, then
// every byte read and dropped up to a CR (on the way back, an ESC). The
// output counts as emptied at the first receive() or advance() that finds
// `out` empty: the owner empties it only as the bytes leave the UART.
//
// Where loadx, unzip or sf read would write outside DRAM or into what the
// board's RamLayout keeps for U-Boot, it notes a RamMisuse in the record
// and logs a line that starts with "RAM misuse: ".
class BootLoader {
public:
    static constexpr std::size_t fifo_size = 64;
    // How long the console pauses before and after it changes its rate.
    static constexpr Millis rate_switch_pause{50};

    // With a record, it notes there what it does.
    // RAM, and the board, which it takes as they stay, must outlive it.
    BootLoader(const BootLoaderFaults& faults, FlashSpeed flash_speed, Flash& flash,
               SavedEnvironment& saved, Ram& ram, const Board& board, Environment environment,
               Log log, InstrumentRecord* record = nullptr);
    BootLoader(const BootLoader&) = delete;
    BootLoader& operator=(const BootLoader&) = delete;

    // Prints the first prompt.
    void start(Bytes& out);
    // Takes the flash as selected, as after an "sf probe".
    void probe_flash() { _probed = true; }

    void receive(std::string_view bytes, Millis now, Bytes& out);
    void advance(Millis now, Bytes& out);

    // When advance() next has something to do.
    std::optional<Millis> deadline() const;

    // The power fails: the flash keeps what the command under way had done
    // by now. Its owner discards it then.
    void power_cut(Millis now);

    // "reset" was run: the instrument restarts; nothing more is read here.
    bool reset_requested() const { return _reset; }
    // Whether the XMODEM receiver runs.
    bool transferring() const { return _transfer && _transfer->receiver; }
    // The rate the UART is set to: the console's, or loadx's while switched.
    std::uint64_t baud() const { return _baud; }
    // Waits for its output to leave the UART before it changes the rate.
    bool flushing() const { return _switch && _switch->step == RateSwitch::Step::flush; }
    const Environment& environment() const { return _environment; }

private:
    using Args = std::vector<std::string>;

    struct Transfer {
        std::uint64_t address;
        std::uint64_t stored;
        std::optional<XmodemReceiver> receiver;  // from the start of the download
        std::uint64_t baud = 0;                  // the rate switched to for it; 0: none
        bool misused = false;                    // a block went where it must not
    };

    // loadx's change of the UART's rate, step by step.
    struct RateSwitch {
        enum class Step { pause_before, flush, pause_after, await_key };
        Step step;
        Millis until;        // the end of a pause
        std::uint64_t baud;  // the rate to switch to
        char key;            // what ends the wait: CR, or ESC on the way back
    };

    // A command that keeps the console busy until a time, then ends with
    // finish (given that time), or goes on by starting new work there. When
    // the power fails before, cut does what the flash had done by then.
    struct Work {
        Millis until;
        std::function<void(Millis at, Bytes& out)> finish;
        std::function<void(Millis now)> cut;
    };

    struct Command {
        std::string_view name;
        std::string_view summary;  // what help lists
        std::string_view usage;    // what follows "Usage:" and the name; lines end in LF
        bool (*repeatable)(const Args& args);
        void (BootLoader::*run)(const Args& args, Millis now, Bytes& out);
    };
    static const std::vector<Command>& _commands();
    const Command* _find(std::string_view name) const;
    bool _lacks(std::string_view name) const;
    static void _print_usage(const Command& command, Bytes& out);

    void _process(Millis now, Bytes& out);
    void _take_line(const TypedLine& line, Millis now, Bytes& out);
    const Bytes* _scripted_reply(std::string_view line) const;
    void _enter(const TypedLine& line, Millis now, Bytes& out);
    void _run_pending(Millis now, Bytes& out);
    void _run(const Args& args, Millis now, Bytes& out);
    bool _busy() const { return _transfer || _work || _switch; }
    // While the console waits or works, nothing reads the receive FIFO.
    bool _deaf() const {
        return _work || (_switch && _switch->step != RateSwitch::Step::await_key);
    }
    void _keep_fifo();
    bool _step_switch(Millis now, Bytes& out);
    void _start_switch(std::uint64_t baud, char key, Millis now, Bytes& out);
    void _start_download(Millis now, Bytes& out);
    void _start_work(Millis duration, Millis now, std::function<void(Bytes& out)> finish,
                     Bytes& out, std::function<void(Millis now)> cut = {});
    void _erase_sector(std::size_t offset, std::size_t length, std::size_t done, Millis start,
                       Bytes& out);
    void _end_transfer(Millis now, Bytes& out);
    void _write_environment(Bytes& out);

    void _help(const Args& args, Millis now, Bytes& out);
    void _printenv(const Args& args, Millis now, Bytes& out);
    void _setenv(const Args& args, Millis now, Bytes& out);
    void _saveenv(const Args& args, Millis now, Bytes& out);
    void _sf(const Args& args, Millis now, Bytes& out);
    void _sf_erase(const Args& args, Millis now, Bytes& out);
    void _sf_read_write(const Args& args, Millis now, Bytes& out);
    void _loadx(const Args& args, Millis now, Bytes& out);
    void _crc32(const Args& args, Millis now, Bytes& out);
    void _unzip(const Args& args, Millis now, Bytes& out);
    void _finish_unzip(std::uint64_t destination, Inflated inflated, Bytes& out);
    void _bdinfo(const Args& args, Millis now, Bytes& out);
    bool _note_write(std::string_view command, std::uint64_t address, std::uint64_t length);
    void _corrupt_loaded(std::uint64_t address, std::uint64_t size);
    Bytes _stick_bits(std::size_t offset, Bytes data) const;
    Bytes _written_data(std::uint64_t address, std::uint64_t offset, std::uint64_t length) const;
    void _reset_command(const Args& args, Millis now, Bytes& out);
    void _version(const Args& args, Millis now, Bytes& out);

    const BootLoaderFaults& _faults;
    FlashSpeed _flash_speed;
    Flash& _flash;
    SavedEnvironment& _saved;
    Ram& _ram;
    const Board& _board;
    Environment _environment;
    Log _log;
    InstrumentRecord* _record;

    LineEditor _editor;
    Bytes _held_echo;            // of the line being typed, while scripted replies are set
    bool _quiet_empty = false;   // an empty line now gets no answer at all
    unsigned _lost_returns = 0;  // carriage returns lost so far
    Bytes _input;                // arrived, not read yet; while a command is busy, the receive FIFO
    std::size_t _read = 0;       // how much of _input the console read while processing it
    std::string _last_line;
    bool _repeat = false;
    std::deque<ShellCommand> _pending;  // the rest of a line while a command is busy
    bool _probed = false;
    bool _reset = false;
    std::optional<Transfer> _transfer;
    unsigned _completed_transfers = 0;
    unsigned _completed_unzips = 0;
    std::optional<Work> _work;
    std::optional<RateSwitch> _switch;
    std::uint64_t _baud = console_baud;
};

}  // namespace kelo2sim
