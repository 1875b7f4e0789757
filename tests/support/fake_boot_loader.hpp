#pragma once

// The instrument of the tests of the dialogue: the simulated instrument's
// model (tools/kelo2-sim) on a scripted port, in virtual time. It starts at
// its boot-loader console with the flash probed, as if autoboot had been
// stopped before the port was opened, or when told so in its application or powered off. What it
// does is the model's; this only carries bytes between the port and the model at the port's virtual
// times, judges each byte by the rates of both ends as it crosses, switches the model's power at
// the times it is told, and shows what the model recorded.

#include "base/debug.hpp"
#include "support/fake_instrument.hpp"

#include "board.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "instrument.hpp"
#include "instrument_record.hpp"
#include "latency_bridge.hpp"
#include "rate_mismatch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

class FakeBootLoader {
public:
    using Variables = kelo2sim::Environment::Variables;

    // Its flash is of that part, which decides the erase sector.
    explicit FakeBootLoader(VirtualTime& time, kelo2sim::FlashPart part = kelo2sim::n25q128a)
        : _time(time), _wire(time), _flash({}, part) {}

    // The console as the program's port. The boot loader must outlive it.
    std::unique_ptr<Port> open() { return std::make_unique<ConsolePort>(*this); }

    // Every read and write of the port.
    const ScriptedPort& wire() const { return _wire; }
    // What crossed the line so far: the bytes the program wrote, and those it read.
    std::size_t bytes_to_instrument() const {
        std::size_t total = 0;
        for (const Bytes& bytes : _wire.writes) {
            total += bytes.size();
        }
        return total;
    }
    std::size_t bytes_from_instrument() const { return _wire.bytes_read; }

    // The instrument's faults; a change takes effect at the next read or write.
    kelo2sim::InstrumentFaults faults;
    // From that virtual time (in seconds) on, faults are these: from the
    // first read or write after it.
    void faults_from(double seconds, kelo2sim::InstrumentFaults later) {
        _later_faults.emplace(seconds, std::move(later));
    }
    // Taken when the program first opens the port.
    std::uint64_t flash_bytes_per_s = 1'000'000;
    // Its RAM layout, bdinfo's form, and how fast unzip (20 MB/s of output)
    // and crc32 (100 MB/s) work (kelo2sim::Board). Taken when the program
    // first opens the port.
    kelo2sim::Board board;
    // The latency timer of the USB-serial bridge, which holds what the
    // instrument prints (LatencyBridge); zero: no bridge. Taken when the
    // program first opens the port.
    std::chrono::milliseconds bridge_latency{0};
    bool starts_in_application = false;
    // Starts with its power off, until power_on() or power_returns_at().
    bool starts_powered_off = false;
    // The port reports this rate whatever is set; 0: the rate set.
    unsigned reported_rate = 0;
    // Rates that the port refuses to set, as a driver does with rates it
    // cannot make.
    std::set<unsigned> refused_rates;
    // A read of the port past this virtual time (in seconds) throws a
    // std::logic_error, which no failure handler of the program takes, so
    // that a wait without a time limit ends.
    std::optional<double> gives_up_at;

    // The saved environment, before the program first opens the port.
    void set_env(const std::string& name, const std::string& value) {
        kelo2sim::Environment environment = _saved.get();
        environment.set(name, value);
        _saved.save(environment);
    }
    void erase_env(const std::string& name) {
        kelo2sim::Environment environment = _saved.get();
        environment.erase(name);
        _saved.save(environment);
    }
    // The power fails, or comes back, when the virtual clock passes that
    // time (in seconds) while the program reads or writes.
    void power_fails_at(double seconds) { _power_switches.emplace(seconds, false); }
    void power_returns_at(double seconds) { _power_switches.emplace(seconds, true); }
    // The power fails, or comes back, now.
    void power_off() { _switch_power_now(false); }
    void power_on() { _switch_power_now(true); }
    // Every switch of the power so far, and when, in seconds.
    std::vector<std::pair<bool, double>> power_events() const {
        std::vector<std::pair<bool, double>> events;
        for (const auto& event : _record.power) {
            events.emplace_back(event.on, static_cast<double>(event.at.count()) / 1000);
        }
        return events;
    }
    // The flash's ranges that a cut erase or write left torn, by offset.
    const kelo2sim::TornRanges::Ranges& torn() const { return _flash.torn().ranges(); }
    // How far the instrument is; application before the program opens the port.
    kelo2sim::Instrument::Stage stage() const {
        return _model ? _model->stage() : kelo2sim::Instrument::Stage::application;
    }

    // What the flash held before.
    void put_flash(std::uint64_t offset, const Bytes& data) { _flash.write(offset, data); }
    // What the flash holds now.
    Bytes read_flash(std::uint64_t offset, std::size_t length) const {
        return _flash.read(offset, length);
    }
    // What RAM holds now (zeros where nothing was written, or before the
    // port was opened); requires the range to lie in DRAM.
    Bytes read_ram(std::uint64_t address, std::size_t length) const {
        return _model ? _model->ram().read(address, length) : Bytes(length, '\0');
    }
    // Every write the program had the boot loader make outside DRAM or into
    // what it keeps for itself (board.ram): none, when the program did right.
    const std::vector<kelo2sim::RamMisuse>& ram_misuses() const { return _record.ram_misuses; }

    // Every non-empty line typed, and when it was taken, in seconds.
    const std::vector<std::string>& lines() const { return _record.lines; }
    std::vector<double> line_times() const {
        std::vector<double> seconds;
        for (const auto time : _record.line_times) {
            seconds.push_back(static_cast<double>(time.count()) / 1000);
        }
        return seconds;
    }
    const std::vector<kelo2sim::LoadRecord>& loads() const { return _record.loads; }
    // What each write left in the flash, by offset.
    std::map<std::uint64_t, Bytes> flash() const {
        std::map<std::uint64_t, Bytes> regions;
        for (const auto& [offset, length] : _flash.written()) {
            regions[offset] = _flash.read(offset, length);
        }
        return regions;
    }
    int resets() const { return static_cast<int>(_record.resets); }
    int cancels() const { return static_cast<int>(_record.cancels); }
    std::size_t lost_bytes() const { return _record.lost_bytes; }
    // The console's environment, or the saved one while no console runs.
    Variables env() const {
        const kelo2sim::Environment* working = _model ? _model->environment() : nullptr;
        return working ? working->variables() : _saved.get().variables();
    }
    // As the last saveenv left it; empty before one.
    Variables saved_env() const {
        return _record.saves > 0 ? _saved.get().variables() : Variables{};
    }

private:
    class ConsolePort : public Port {
    public:
        explicit ConsolePort(FakeBootLoader& loader) : _loader(loader) {}
        Bytes read(std::size_t n, std::chrono::milliseconds timeout) override {
            return _loader._read(n, std::chrono::duration<double>(timeout).count());
        }
        unsigned set_baud_rate(unsigned baud_rate) override {
            if (_loader.refused_rates.contains(baud_rate)) {
                throw OsError(
                    fmt::format("Cannot set baud rate {} on serial device: refused", baud_rate));
            }
            _loader._host_rate = baud_rate;
            const unsigned set = _loader._wire.set_baud_rate(baud_rate);
            return _loader.reported_rate != 0 ? _loader.reported_rate : set;
        }
        std::size_t write(const Bytes& bytes) override { return _loader._write(bytes); }
        void close() override { _loader._wire.close(); }

    private:
        FakeBootLoader& _loader;
    };

    static kelo2sim::Millis _millis(double seconds) {
        return kelo2sim::Millis(std::llround(seconds * 1000));
    }

    kelo2sim::Instrument& _instrument() {
        if (!_model) {
            const auto now = _millis(_time.now);
            _model.emplace(faults, kelo2sim::FlashSpeed(flash_bytes_per_s), _flash, _saved, now,
                           kelo2sim::Log{}, kelo2sim::default_uart_clock, board);
            _model->keep_record(_record);
            if (bridge_latency.count() > 0) {
                _bridge.emplace(bridge_latency);
            }
            if (starts_powered_off) {
                _model->power_off(now);
            } else if (!starts_in_application) {
                _model->enter_console(now);
                _model->take_output();  // printed before the port was open
            }
        }
        while (!_later_faults.empty() && _later_faults.begin()->first <= _time.now) {
            faults = _later_faults.begin()->second;
            _later_faults.erase(_later_faults.begin());
        }
        _model->faults() = faults;
        return *_model;
    }

    // Bytes as they cross the line at the rates of its two ends now.
    Bytes _crossing(const Bytes& bytes) const {
        const bool agree = kelo2sim::rates_agree(_model->uart().rate, _host_rate);
        return agree ? bytes : kelo2sim::garbled(bytes);
    }

    std::size_t _write(const Bytes& bytes) {
        const std::size_t written = _wire.write(bytes);
        kelo2sim::Instrument& model = _instrument();
        _catch_up();
        model.receive(_crossing(bytes), _millis(_time.now));
        _settle(_time.now);
        return written;
    }

    // A read that waits up to timeout seconds, while the model runs from
    // one of its deadlines to the next.
    Bytes _read(std::size_t n, double timeout) {
        if (gives_up_at && _time.now > *gives_up_at) {
            throw std::logic_error(fmt::format("still reading at {} virtual seconds", _time.now));
        }
        _wire.count_read();
        _instrument();
        _catch_up();
        const double end = _time.now + timeout;
        Bytes got;
        for (;;) {
            const auto next = _next_event();
            const bool last = !next || *next >= end;
            got += _wire.read_until(n - got.size(), last ? end : std::max(*next, _time.now));
            if (got.size() == n || last) {
                return got;
            }
            _step(*next);
        }
    }

    // When the model next has something to do, or its power switches, in seconds.
    std::optional<double> _next_event() const {
        std::optional<double> next;
        if (const auto deadline = _model->deadline()) {
            next = static_cast<double>(deadline->count()) / 1000;
        }
        if (!_power_switches.empty() && (!next || _power_switches.begin()->first < *next)) {
            next = _power_switches.begin()->first;
        }
        if (const auto held = _bridge ? _bridge->deadline() : std::nullopt) {
            const double release = static_cast<double>(held->count()) / 1e9;
            if (!next || release < *next) {
                next = release;
            }
        }
        return next;
    }

    // Runs the model to seconds: the power switches due by then, then its deadline.
    void _step(double seconds) {
        while (!_power_switches.empty() && _power_switches.begin()->first <= seconds) {
            const auto [at, on] = *_power_switches.begin();
            _power_switches.erase(_power_switches.begin());
            if (on) {
                _model->power_on(_millis(at));
            } else {
                _model->power_off(_millis(at));
            }
            _settle(at);
        }
        _model->advance(_millis(seconds));
        _settle(seconds);
    }

    void _switch_power_now(bool on) {
        _instrument();
        _catch_up();
        _power_switches.emplace(_time.now, on);
        _step(_time.now);
    }

    // The model's deadlines and power switches that passed while the program slept.
    void _catch_up() {
        for (auto next = _next_event(); next && *next <= _time.now; next = _next_event()) {
            _step(*next);
        }
    }

    // Sends what the model printed by seconds at that time, through the
    // bridge when there is one; what it does once its output has left (a
    // rate switch) goes on at once.
    void _settle(double seconds) {
        const auto now = _millis(seconds);
        for (int steps = 0; steps < 16; ++steps) {
            Bytes out = _crossing(_model->take_output());
            if (_bridge) {
                // Rounded up, so that bytes due at that time are released.
                const std::chrono::nanoseconds at(std::llround(std::ceil(seconds * 1e9)));
                _bridge->put(out, at);
                out = _bridge->take(at);
            }
            if (!out.empty()) {
                _wire.send_later(seconds - _time.now, out);
            }
            const auto deadline = _model->deadline();
            if (!deadline || *deadline > now) {
                return;
            }
            _model->advance(now);
        }
    }

    VirtualTime& _time;
    ScriptedPort _wire;
    kelo2sim::Flash _flash;
    kelo2sim::SavedEnvironment _saved{
        {}, kelo2sim::Environment({{"tavrin_ver", "1.4.2"}, {"firmware_updates", "7"}})};
    kelo2sim::InstrumentRecord _record;
    std::optional<kelo2sim::Instrument> _model;
    std::optional<kelo2sim::LatencyBridge> _bridge;
    std::multimap<double, bool> _power_switches;  // on (true) or off, by time
    std::multimap<double, kelo2sim::InstrumentFaults> _later_faults;
    unsigned _host_rate = 921600;
};

}  // namespace kelo2
