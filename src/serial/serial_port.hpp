#pragma once

#include "base/bytes.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelo2 {

// The instrument's serial port as the program uses it.
class Port {
public:
    virtual ~Port() = default;

    // Up to n bytes: returns as soon as n bytes have arrived, or timeout after
    // the read began with whatever arrived by then, possibly nothing.
    virtual Bytes read(std::size_t n, std::chrono::milliseconds timeout) = 0;

    // Writes every byte, blocking; returns the count written.
    virtual std::size_t write(const Bytes& bytes) = 0;

    // Sets the line's rate in bits a second, standard or not; gives the rate
    // that the device reports afterwards.
    virtual unsigned set_baud_rate(unsigned baud_rate) = 0;

    virtual void close() = 0;
};

// Opens a serial device at baud_rate, 8 data bits, no parity, 1 stop bit, no
// flow control. Fails with an OsError naming the device.
std::unique_ptr<Port> open_serial_port(const std::string& device, unsigned baud_rate);

// One serial port of the system as enumeration lists it.
struct PortInfo {
    std::string device;  // the name under which the port is opened
    std::string description;
    std::string hardware_id;  // for a USB port, carries "VID:PID=vvvv:pppp"
};

// Every serial port of the system, each once, in enumeration order.
std::vector<PortInfo> list_serial_ports();

}  // namespace kelo2
