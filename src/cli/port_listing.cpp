/*
 * Prints the serial ports as a table, built as rows of text before anything is written. The
 * heading and each listed port become a row, and it is noted whether one carries the signature.
 * The columns are then measured over all rows, the padded lines written, and the closing line
 * chosen by that note.
 */
#include "cli/port_listing.hpp"

#include "serial/device_discovery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

namespace kelo2 {

namespace {

// marker, device, serial number, description, hardware id
using Row = std::array<std::string, 5>;

// The columns a text takes on the console: one per character of its UTF-8.
std::size_t columns(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é", the bytes C3 A9,
    // counts as one column where size() would give two.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string shown(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

PortListing::PortListing(Output& output, PortLister list_ports)
    : _output(output), _list_ports(std::move(list_ports)) {}

void PortListing::show() {
    const std::vector<PortInfo> ports = _list_ports();
    if (ports.empty()) {
        _output.line("No serial ports found");
        return;
    }

    std::vector<Row> rows{{"", "Device", "Serial number", "Description", "Hardware id"}};
    bool any_marked = false;
    for (const PortInfo& port : ports) {
        const bool marked = carries_signature(port);
        any_marked = any_marked || marked;
        rows.push_back({marked ? "*" : "", shown(port.device), shown(serial_number(port)),
                        shown(port.description), shown(port.hardware_id)});
    }

    // The marker column is fixed at 1, as its texts are empty or "*"; the others start at 0 and
    // grow to their widest text, heading included.
    std::array<std::size_t, std::tuple_size_v<Row>> widths{1};
    for (const Row& row : rows) {
        for (std::size_t i = 1; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], columns(row[i]));
        }
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            // No width is below its text's columns, so the unsigned subtraction cannot wrap.
            line += row[i] + std::string(widths[i] - columns(row[i]), ' ') + (i == 0 ? " " : "  ");
        }
        _output.line(line + row.back());
    }

    _output.line(
        any_marked
            ? fmt::format("* marks a port with the instrument's signature {}", device_signature)
            : fmt::format("No port carries the instrument's signature {}", device_signature));
}

}  // namespace kelo2
