#pragma once

// One instrument for the tests of several at once: the fake boot loader on a
// virtual clock of its own, whose port shows each write to on_write before
// the boot loader gets it (where a test pulls the cable).

#include "support/fake_boot_loader.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace kelo2 {

struct WatchedInstrument {
    WatchedInstrument() : loader(time) {}

    class WatchedPort : public Port {
    public:
        explicit WatchedPort(WatchedInstrument& instrument)
            : _instrument(instrument), _port(instrument.loader.open()) {}
        Bytes read(std::size_t n, std::chrono::milliseconds timeout) override {
            return _port->read(n, timeout);
        }
        std::size_t write(const Bytes& bytes) override {
            if (_instrument.on_write) {
                _instrument.on_write(bytes);
            }
            return _port->write(bytes);
        }
        unsigned set_baud_rate(unsigned baud_rate) override {
            return _port->set_baud_rate(baud_rate);
        }
        void close() override { _port->close(); }

    private:
        WatchedInstrument& _instrument;
        std::unique_ptr<Port> _port;
    };

    VirtualTime time;
    FakeBootLoader loader;
    std::function<void(const Bytes&)> on_write;
};

}  // namespace kelo2
