#pragma once

// A whole U-Boot console on a scripted port, for the tests of the dialogue
// with the instrument. It echoes each line, answers the commands of an update
// the way the real boot loader does, receives XMODEM-1K after loadx (with its
// own CRC check), reports flash status, reads flash back into RAM, gives the
// CRC-32 of RAM, and keeps its environment, loads and flash writes for the
// tests to look at. Like the real one, it takes CR and LF each as the end of
// a line (an empty line repeats a repeatable command), its flash takes time,
// and while a command works it reads nothing: what arrives meanwhile waits in
// a 64-byte receive FIFO, and what does not fit is lost. "loadx ADDR BAUD"
// switches its UART for the transfer as U-Boot does (offer, switch, a
// carriage return at the new rate; offer back, switch, an escape), and bytes
// cross garbled while its UART and the port run at rates more than 3 % apart.
// Everything happens in virtual time.

#include "base/crc32.hpp"
#include "support/fake_instrument.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

// Switches for the ways the fake boot loader can let an update down (the
// simulator has its own, kelo2sim::BootLoaderFaults, set from its command line).
struct FakeLoaderFaults {
    // A line that starts with a key gets that reply instead of its own, whole:
    // echo, answer and prompt. An empty reply is silence.
    std::map<std::string, Bytes> replies;
    Bytes xmodem_request = "C";  // loadx asks with "C" for CRC-16, NAK for the sum
    bool reject_blocks = false;  // every block is answered as bad
    std::string erase_status = "OK";
    std::string write_status = "OK";
    double flash_delay_s = 0;    // the flash status lines come this much later than its work
    double saveenv_delay_s = 0;  // saveenv's "done" comes this much later than its work
    double ack_delay_s = 0;      // each block's ACK comes this late
    double first_request_s = 0;  // loadx's first request comes this late
    double restart_s = 0;        // syst:rest restarts, printing boot lines for this long
    std::optional<std::size_t> damaged_load;  // this load (from 0) gets one bit flipped in RAM
    unsigned char stuck_flash_bits = 0;       // bits that stay set in every byte written to flash
    // At a rate of its own for loadx, the UART runs this far off it (0.05: 5 %
    // fast); more than 3 % garbles every byte.
    double uart_rate_error = 0;
    unsigned lost_carriage_returns = 0;  // at the new rate, this many carriage returns get lost
    unsigned reported_rate = 0;  // the port reports this rate whatever is set; 0: the rate set
};

// One image received after loadx.
struct XmodemLoad {
    std::uint64_t address;
    Bytes data;  // the blocks' data, fill bytes included
    std::size_t blocks;
    std::size_t lines_before;  // console lines received before it ended
};

class FakeBootLoader {
public:
    explicit FakeBootLoader(VirtualTime& time) : _time(time), _wire(time) {}

    // The console as the program's port. The boot loader must outlive it.
    std::unique_ptr<Port> open() { return std::make_unique<ConsolePort>(*this); }

    // Every read and write of the port.
    const ScriptedPort& wire() const { return _wire; }

    FakeLoaderFaults faults;
    // How fast the flash erases, writes and reads; saveenv erases and writes
    // its environment sector at the same rate.
    double flash_bytes_per_s = 1e6;
    static constexpr std::size_t fifo_bytes = 64;
    static constexpr std::uint64_t environment_sector = 0x10000;
    std::map<std::string, std::string> env{{"tavrin_ver", "1.4.2"}, {"firmware_updates", "7"}};
    std::map<std::string, std::string> saved_env;  // as the last saveenv left it
    std::vector<std::string> lines;                // every non-empty console line, in order
    std::vector<double> line_times;                // the virtual time at which each one ended
    std::vector<XmodemLoad> loads;
    std::map<std::uint64_t, Bytes> flash;  // written regions by offset; the rest reads 0xFF
    int resets = 0;
    int cancels = 0;             // transfers the sender cancelled
    std::size_t lost_bytes = 0;  // bytes the full receive FIFO could not take
    static constexpr unsigned console_rate = 921600;

private:
    static constexpr char stx = 0x02, eot = 0x04, ack = 0x06, can = 0x18;

    // What an empty line (the LF of CR LF) does after a command.
    enum class OnEmptyLine { repeat, prompt, nothing };

    class ConsolePort : public Port {
    public:
        explicit ConsolePort(FakeBootLoader& loader) : _loader(loader) {}
        Bytes read(std::size_t n, std::chrono::milliseconds timeout) override {
            _loader._send_due_requests();
            Bytes data = _loader._wire.read(n, timeout);
            if (_loader._garbled()) {
                for (char& c : data) {
                    c = _garble(c);
                }
            }
            return data;
        }
        unsigned set_baud_rate(unsigned baud_rate) override {
            _loader._host_rate = baud_rate;
            const unsigned set = _loader._wire.set_baud_rate(baud_rate);
            return _loader.faults.reported_rate != 0 ? _loader.faults.reported_rate : set;
        }
        std::size_t write(const Bytes& bytes) override {
            const std::size_t written = _loader._wire.write(bytes);
            for (const char c : bytes) {
                _loader._arrive(c);
            }
            return written;
        }
        void close() override { _loader._wire.close(); }

    private:
        FakeBootLoader& _loader;
    };

    // Prints text delay seconds after the console's time.
    void _out(const Bytes& text, double delay = 0) {
        _wire.send_later(_at + delay - _time.now, text);
    }

    // A byte arrives now. The console reads it at once, or when the command
    // that keeps it busy ends; until then it waits in the receive FIFO.
    void _arrive(char c) {
        const double now = _time.now;
        if (_garbled()) {
            c = _garble(c);
        }
        while (!_fifo.empty() && _fifo.front() <= now) {
            _fifo.pop_front();
        }
        if (_fifo.size() >= fifo_bytes) {
            ++lost_bytes;
            return;
        }
        _at = std::max(now, _free_at);
        if (_at > now) {
            _fifo.push_back(_at);
        }
        _take(c);
    }

    // The console is busy for seconds from its time: it prints the rest of
    // the command's answer and reads again only then.
    void _work(double seconds) { _free_at = _at + seconds; }

    double _flash_time(std::uint64_t bytes) const {
        return flash_bytes_per_s > 0 ? static_cast<double>(bytes) / flash_bytes_per_s : 0;
    }

    void _take(char c) {
        if (_rate_wait == RateWait::carriage_return) {
            if (c == '\r' && faults.lost_carriage_returns > 0) {
                --faults.lost_carriage_returns;
            } else if (c == '\r') {
                _rate_wait = RateWait::none;
                _start_load(_load.address, _load_rate);
            }
        } else if (_rate_wait == RateWait::escape) {
            if (c == '\x1b') {
                _rate_wait = RateWait::none;
                _out("=> ");
            }
        } else if (_receiving) {
            _take_xmodem(c);
        } else if (c == '\r' || c == '\n') {
            _enter();
        } else if (c >= 0x20 && c < 0x7F) {
            _line += c;
        }
    }

    void _enter() {
        if (_line.empty()) {
            if (_on_empty == OnEmptyLine::repeat) {
                _out("\r\n");
                _run(_last);
            } else if (_on_empty == OnEmptyLine::prompt) {
                _out("\r\n=> ");
            }
            return;
        }
        const std::string line = std::move(_line);
        _line.clear();
        lines.push_back(line);
        line_times.push_back(_at);
        _last = line;
        for (const auto& [prefix, reply] : faults.replies) {
            if (line.rfind(prefix, 0) == 0) {
                _out(reply);
                _on_empty = OnEmptyLine::nothing;
                return;
            }
        }
        _out(line + "\r\n");
        _on_empty = _run(line);
    }

    // Runs a command line: prints its answer and the prompt.
    OnEmptyLine _run(const std::string& line) {
        std::istringstream in(_expanded(line));
        std::vector<std::string> words;
        for (std::string w; in >> w;) {
            words.push_back(w);
        }
        std::string value;  // of setenv: the words after the name
        for (std::size_t i = 2; i < words.size(); ++i) {
            value += (i > 2 ? " " : "") + words[i];
        }
        words.resize(std::max<std::size_t>(words.size(), 5));
        const std::string& cmd = words[0];
        if (cmd == "printenv") {
            const auto it = env.find(words[1]);
            _out(it != env.end() ? fmt::format("{}={}\r\n=> ", it->first, it->second)
                                 : fmt::format("## Error: \"{}\" not defined\r\n=> ", words[1]));
            return OnEmptyLine::repeat;
        }
        if (cmd == "setenv") {
            if (value.empty()) {
                env.erase(words[1]);
            } else {
                env[words[1]] = value;
            }
            _out("=> ");
            return OnEmptyLine::prompt;
        }
        if (cmd == "saveenv") {
            saved_env = env;
            _out("Saving Environment to SPIFlash... Erasing SPI flash...Writing to SPI flash...");
            _work(_flash_time(2 * environment_sector) + faults.saveenv_delay_s);
            _out("done\r\nOK\r\n=> ", _free_at - _at);
            return OnEmptyLine::nothing;
        }
        if (cmd == "sf" && words[1] == "probe") {
            _out(
                "SF: Detected w25q128 with page size 256 Bytes, erase size 4 KiB, total 16 "
                "MiB\r\n=> ");
            return OnEmptyLine::repeat;
        }
        if (cmd == "sf" && words[1] == "erase") {
            const auto offset = _hex(words[2]);
            const auto length =
                (_hex(words[3].substr(words[3].rfind('+') + 1)) + 4095) / 4096 * 4096;
            _work(_flash_time(length) + faults.flash_delay_s);
            _out(fmt::format("SF: {} bytes @ {:#x} Erased: {}\r\n=> ", length, offset,
                             faults.erase_status),
                 _free_at - _at);
            return OnEmptyLine::nothing;
        }
        if (cmd == "sf" && words[1] == "write") {
            const auto address = _hex(words[2]), offset = _hex(words[3]), length = _hex(words[4]);
            flash[offset] = Bytes(_ram[address]).substr(0, length);
            for (char& c : flash[offset]) {
                c = static_cast<char>(c | faults.stuck_flash_bits);
            }
            _out(fmt::format("device 0 offset {:#x}, size {:#x}\r\n", offset, length));
            _work(_flash_time(length) + faults.flash_delay_s);
            _out(fmt::format("SF: {} bytes @ {:#x} Written: {}\r\n=> ", length, offset,
                             faults.write_status),
                 _free_at - _at);
            return OnEmptyLine::repeat;
        }
        if (cmd == "sf" && words[1] == "read") {
            const auto address = _hex(words[2]), offset = _hex(words[3]), length = _hex(words[4]);
            _ram[address] = _flash_bytes(offset, length);
            _out(fmt::format("device 0 offset {:#x}, size {:#x}\r\n", offset, length));
            _work(_flash_time(length) + faults.flash_delay_s);
            _out(fmt::format("SF: {} bytes @ {:#x} Read: OK\r\n=> ", length, offset),
                 _free_at - _at);
            return OnEmptyLine::repeat;
        }
        if (cmd == "crc32") {
            const auto address = _hex(words[1]), length = _hex(words[2]);
            _out(fmt::format("crc32 for {:08x} ... {:08x} ==> {:08x}\r\n=> ",
                             static_cast<std::uint32_t>(address),
                             static_cast<std::uint32_t>(address + length - 1),
                             crc32(_ram_bytes(address, length))));
            return OnEmptyLine::repeat;
        }
        if (cmd == "loadx") {
            const unsigned rate = words[2].empty() ? 0 : std::stoul(words[2]);
            if (rate == 0 || rate == console_rate) {
                _start_load(_hex(words[1]));
                return OnEmptyLine::nothing;
            }
            _load = {_hex(words[1]), {}, 0, 0};
            _load_rate = rate;
            _out(fmt::format("## Switch baudrate to {} bps and press ENTER ...\r\n", rate));
            _switch_uart(rate * (1 + faults.uart_rate_error));
            _rate_wait = RateWait::carriage_return;
            return OnEmptyLine::nothing;
        }
        if (cmd == "reset") {
            ++resets;
            _out("resetting ...\r\n");
            return OnEmptyLine::nothing;
        }
        if (cmd == "syst:rest" && faults.restart_s > 0) {
            for (double t = 0.5; t <= faults.restart_s; t += 0.5) {
                _out(fmt::format("booting, {:.1f} s\r\n", t), t);
            }
            return OnEmptyLine::nothing;
        }
        _out(fmt::format("Unknown command '{}' - try 'help'\r\n=> ", cmd));
        return OnEmptyLine::repeat;
    }

    // Puts in the values of $name references.
    std::string _expanded(const std::string& line) const {
        std::string out;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] != '$') {
                out += line[i++];
                continue;
            }
            std::size_t end = i + 1;
            while (end < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) {
                ++end;
            }
            const auto it = env.find(line.substr(i + 1, end - i - 1));
            out += it == env.end() ? "" : it->second;
            i = end;
        }
        return out;
    }

    // length bytes of RAM from address, in the load or read that holds
    // address; zeros past its end or where nothing was put.
    Bytes _ram_bytes(std::uint64_t address, std::uint64_t length) const {
        Bytes out(length, '\0');
        auto it = _ram.upper_bound(address);
        if (it != _ram.begin()) {
            --it;
            const std::uint64_t at = address - it->first;
            if (at < it->second.size()) {
                const Bytes held = it->second.substr(at, length);
                out.replace(0, held.size(), held);
            }
        }
        return out;
    }

    // length bytes of flash from offset: what the writes left there, 0xFF elsewhere.
    Bytes _flash_bytes(std::uint64_t offset, std::uint64_t length) const {
        Bytes out(length, '\xff');
        for (const auto& [start, data] : flash) {
            const std::uint64_t from = std::max(start, offset);
            const std::uint64_t to = std::min(start + data.size(), offset + length);
            if (from < to) {
                out.replace(from - offset, to - from, data, from - start, to - from);
            }
        }
        return out;
    }

    static std::uint64_t _hex(const std::string& text) {
        return std::strtoull(text.c_str(), nullptr, 16);
    }

    // XMODEM-1K receiver.

    void _start_load(std::uint64_t address, unsigned rate = 115200) {
        _out(fmt::format("## Ready for binary (xmodem) download to {:#010x} at {} bps...\r\n",
                         address, rate));
        _receiving = true;
        _requesting = true;
        _next_request = _at + faults.first_request_s;
        _load = {address, {}, 0, 0};
        _rx.clear();
    }

    // Asks for the transfer at once and again every four seconds until the
    // first block comes. Called before each read, so a request that falls
    // in the read's window arrives at its time.
    void _send_due_requests() {
        while (_receiving && _requesting && _next_request <= _time.now + 1.0) {
            _wire.send_later(_next_request - _time.now, faults.xmodem_request);
            _next_request += 4;
        }
    }

    void _take_xmodem(char c) {
        if (!_rx.empty() || c == stx) {
            _requesting = false;
            _rx += c;
            const std::size_t frame = 3 + 1024 + (faults.xmodem_request == "C" ? 2 : 1);
            if (_rx.size() == frame) {
                _block(_rx);
                _rx.clear();
            }
        } else if (c == eot) {
            _end_load();
        } else if (c == can) {
            ++cancels;
            _receiving = false;
            _out("\r\n");
            _end_loadx();
        }
        // Anything else between blocks is noise, such as the LF after loadx.
    }

    void _block(const Bytes& frame) {
        const auto number = static_cast<unsigned char>(frame[1]);
        const auto complement = static_cast<unsigned char>(frame[2]);
        const Bytes data = frame.substr(3, 1024);
        const Bytes check = frame.substr(1027);
        const bool intact = number + complement == 255 && check == _check(data);
        const auto expected = static_cast<unsigned char>(_load.blocks + 1);
        if (faults.reject_blocks || !intact ||
            (number != expected && number != static_cast<unsigned char>(_load.blocks))) {
            _out(faults.xmodem_request);
            return;
        }
        if (number == expected) {  // a repeat of the block before is acknowledged and dropped
            _load.data += data;
            ++_load.blocks;
        }
        _out(Bytes(1, ack), faults.ack_delay_s);
    }

    Bytes _check(const Bytes& data) const {
        if (faults.xmodem_request == "C") {
            std::uint16_t crc = 0;
            for (const char c : data) {
                crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(c) << 8);
                for (int bit = 0; bit < 8; ++bit) {
                    crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
                }
            }
            return {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
        }
        unsigned sum = 0;
        for (const char c : data) {
            sum += static_cast<unsigned char>(c);
        }
        return Bytes(1, static_cast<char>(sum & 0xFF));
    }

    void _end_load() {
        _receiving = false;
        _load.lines_before = lines.size();
        _ram[_load.address] = _load.data;
        if (faults.damaged_load == loads.size() && !_load.data.empty()) {
            _ram[_load.address][0] ^= 0x01;
        }
        loads.push_back(_load);
        // The last block loses its fill when it ends in at least three fill bytes.
        std::size_t size = _load.data.size();
        if (size >= 3 && _load.data.compare(size - 3, 3, "\x1a\x1a\x1a") == 0) {
            size = _load.data.find_last_not_of('\x1a') + 1;
        }
        _out(Bytes(1, ack));
        _out(fmt::format(
            "\x06## Total Size      = {:#010x} = {} Bytes\r\n## Start Addr      = {:#010x}\r\n",
            size, size, _load.address));
        _end_loadx();
    }

    // The prompt; after a transfer at a rate of its own, first the switch back.
    void _end_loadx() {
        if (_load_rate == 0) {
            _out("=> ");
            return;
        }
        _load_rate = 0;
        _out(fmt::format("## Switch baudrate to {} bps and press ESC ...\r\n", console_rate));
        _switch_uart(console_rate);
        _rate_wait = RateWait::escape;
    }

    // The UART runs at rate from 50 ms after the console's time on: its
    // output has left by then, and it reads 50 ms later.
    void _switch_uart(double rate) { _uart_rates.push_back({_at + 0.05, rate}); }

    double _uart_rate() const {
        double rate = console_rate;
        for (const auto& [from, r] : _uart_rates) {
            if (from <= _time.now) {
                rate = r;
            }
        }
        return rate;
    }

    bool _garbled() const { return std::abs(_uart_rate() - _host_rate) > 0.03 * _host_rate; }

    // A byte as it arrives at the wrong rate: never itself.
    static char _garble(char c) { return static_cast<char>(c ^ 0x55); }

    VirtualTime& _time;
    ScriptedPort _wire;
    double _at = 0;            // the console's time: when it reads the byte at hand
    double _free_at = 0;       // when the command at work ends
    std::deque<double> _fifo;  // when each byte waiting in the receive FIFO is read
    std::string _line;
    std::string _last;
    OnEmptyLine _on_empty = OnEmptyLine::nothing;
    std::map<std::uint64_t, Bytes> _ram;

    // What the console waits for after switching its UART.
    enum class RateWait { none, carriage_return, escape };
    RateWait _rate_wait = RateWait::none;
    unsigned _load_rate = 0;  // of the loadx at hand, when it has one of its own
    std::vector<std::pair<double, double>> _uart_rates;  // from when, which rate
    unsigned _host_rate = console_rate;

    bool _receiving = false;
    bool _requesting = false;
    double _next_request = 0;
    XmodemLoad _load{};
    Bytes _rx;
};

}  // namespace kelo2
