#include "serial/windows_ports.hpp"

#include "base/text_case.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>

namespace kelo2 {

namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool hex_digits_at(const std::string& text, std::size_t at) {
    if (at + 4 > text.size()) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                       text.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

struct UsbIds {
    std::string vid;
    std::string pid;
    std::size_t end;  // where the text after the product id begins
};

// The first "VID_vvvv" that begins a part of id and is followed by '&' or '+'
// and "PID_pppp", which ends id or a part of it.
std::optional<UsbIds> find_usb_ids(const std::string& id) {
    const std::string text = upper_case(id);
    for (std::size_t at = text.find("VID_"); at != std::string::npos;
         at = text.find("VID_", at + 1)) {
        const std::size_t pid = at + 9;
        const std::size_t end = pid + 8;
        const bool begins_part =
            at == 0 || std::string("\\&+").find(text[at - 1]) != std::string::npos;
        if (!begins_part || !hex_digits_at(text, at + 4) || end > text.size() ||
            (text[at + 8] != '&' && text[at + 8] != '+') || text.compare(pid, 4, "PID_") != 0 ||
            !hex_digits_at(text, pid + 4)) {
            continue;
        }
        if (end == text.size() || std::string("\\&+").find(text[end]) != std::string::npos) {
            return UsbIds{text.substr(at + 4, 4), text.substr(pid + 4, 4), end};
        }
    }
    return std::nullopt;
}

// The serial number that a device id carries, or "".
std::string serial_number(const std::string& id) {
    const std::optional<UsbIds> ids = find_usb_ids(id);
    if (!ids || ids->end == id.size()) {
        return "";
    }
    const std::string rest = id.substr(ids->end + 1);
    if (id[ids->end] == '+') {
        // FTDI's driver: "VID_0403+PID_6014+FT1234XYZA\0000".
        return rest.substr(0, rest.find('\\'));
    }
    if (id[ids->end] == '\\' && rest.find_first_of("&\\") == std::string::npos) {
        // The in-box driver names a device by its serial number when it has
        // one; otherwise Windows makes up a name with '&' in it.
        return rest;
    }
    return "";
}

// Whether id is that of one interface of a composite device, "&MI_nn" after
// its ids.
bool is_interface(const std::string& id) {
    const std::optional<UsbIds> ids = find_usb_ids(id);
    return ids && upper_case(id).compare(ids->end, 4, "&MI_") == 0;
}

// Whether id carries the vendor and product ids of ids; a hub above the
// device carries others.
bool same_ids(const UsbIds& ids, const std::string& id) {
    const std::optional<UsbIds> other = find_usb_ids(id);
    return other && other->vid == ids.vid && other->pid == ids.pid;
}

bool on_usb_bus(const std::string& id) {
    const std::string bus = upper_case(id.substr(0, id.find('\\')));
    return bus == "USB" || bus == "FTDIBUS";
}

}  // namespace

bool is_com_port_name(const std::string& name) {
    return name.size() > 3 && upper_case(name.substr(0, 3)) == "COM" &&
           std::all_of(name.begin() + 3, name.end(), is_digit);
}

std::string windows_port_name(const std::string& name) {
    const std::string device_namespace = "\\\\.\\";
    std::string port = name;
    if (port.starts_with(device_namespace) &&
        is_com_port_name(port.substr(device_namespace.size()))) {
        port.erase(0, device_namespace.size());
    }
    return is_com_port_name(port) ? upper_case(port) : name;
}

std::string windows_device_path(const std::string& name) {
    return is_com_port_name(name) ? "\\\\.\\" + name : name;
}

std::string usb_hardware_id(const std::string& hardware_id, const std::string& instance_id,
                            const std::string& parent_instance_id) {
    std::optional<UsbIds> ids = find_usb_ids(hardware_id);
    if (!ids) {
        ids = find_usb_ids(instance_id);
    }
    if (!ids) {
        return on_usb_bus(hardware_id) || on_usb_bus(instance_id) ? "USB" : "n/a";
    }
    std::string text = "USB VID:PID=" + ids->vid + ":" + ids->pid;
    std::string serial = serial_number(instance_id);
    if (serial.empty() && is_interface(instance_id) && same_ids(*ids, parent_instance_id)) {
        serial = serial_number(parent_instance_id);
    }
    if (serial.empty()) {
        serial = serial_number(hardware_id);
    }
    if (!serial.empty()) {
        text += " SER=" + serial;
    }
    return text;
}

}  // namespace kelo2
