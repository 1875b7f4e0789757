/*
 * Reports no serial ports on any call: the list is always empty.
 */
#include "serial_port.hpp"

std::vector<PortInfo> list_serial_ports() { return {}; }
