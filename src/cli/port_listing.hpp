#pragma once

#include "output/output.hpp"
#include "serial/serial_port.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kelo2 {

// The system's serial ports as a table for the user, the instrument's marked.
class PortListing {
public:
    // Gives the system's serial ports; the real one is list_serial_ports.
    using PortLister = std::function<std::vector<PortInfo>()>;

    PortListing(Output& output, PortLister list_ports);

    // Shows every port on a line of its own, in aligned columns under a
    // heading: a marker column ("*" for a port that carries device_signature,
    // as device discovery tests it), the device, its bridge's USB serial
    // number (as --serial-number takes it), its description and its hardware
    // id ("-" for an empty text); then a line that says what the
    // marker means, or that no port carries the signature. Without any port,
    // the one line "No serial ports found". Opens no port.
    void show();

private:
    Output& _output;
    PortLister _list_ports;
};

}  // namespace kelo2
