/*
 * Turns the parsed options into device names by the first rule that applies: ports, serial
 * numbers, all, then the single device. Each branch returns, so list_ports runs at most once.
 */
#include "cli/device_choice.hpp"

#include "serial/device_discovery.hpp"

namespace kelo2 {

std::vector<std::string> chosen_devices(const Args& args,
                                        const PortListing::PortLister& list_ports) {
    if (!args.ports.empty()) {
        return args.ports;
    }
    if (!args.serial_numbers.empty()) {
        return select_serial_devices(list_ports(), args.serial_numbers);
    }
    if (args.all != 0) {
        return select_serial_devices(list_ports());
    }
    return {select_serial_device(list_ports())};
}

}  // namespace kelo2
