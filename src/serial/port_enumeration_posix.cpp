/*
 * Lists the serial ports through libserialport, turning its entries into PortInfo values that own
 * their text, so nothing refers to the library's list once it is freed. The hardware id is put
 * together here in the form that device discovery searches for signature and serial number.
 */
#include "serial/serial_port.hpp"

#include "base/debug.hpp"

#include <fmt/format.h>
#include <libserialport.h>

#include <algorithm>
#include <memory>

namespace kelo2 {

namespace {

struct PortListDeleter {
    void operator()(sp_port** list) const { sp_free_port_list(list); }
};

// libserialport gives null for a detail it does not have, and a std::string must not be built from
// null.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// libserialport's account of why a call failed.
std::string error_text(sp_return result) {
    switch (result) {
        case SP_ERR_FAIL: {
            // The library allocates the message, so it is copied before being freed.
            char* message = sp_last_error_message();
            std::string text = text_or_empty(message);
            sp_free_error_message(message);
            return text;
        }
        case SP_ERR_MEM:
            return "out of memory";
        case SP_ERR_SUPP:
            return "not supported on this system";
        default:
            return "invalid argument";
    }
}

// For a USB port "USB VID:PID=vvvv:pppp", followed by " SER=..." when the
// port reports a serial number; for other ports "n/a".
std::string hardware_id(const sp_port* port) {
    if (sp_get_port_transport(port) != SP_TRANSPORT_USB) {
        return "n/a";
    }
    int vid = 0;
    int pid = 0;
    // A USB port whose ids cannot be read stays in the list, but without ids in its hardware id.
    if (sp_get_port_usb_vid_pid(port, &vid, &pid) != SP_OK) {
        return "USB";
    }
    // Four digits with leading zeros: ids 0x0403 and 0x6014 give "0403:6014", where unpadded
    // "403:6014" would miss the signature.
    std::string id = fmt::format("USB VID:PID={:04X}:{:04X}", vid, pid);
    const std::string serial = text_or_empty(sp_get_port_usb_serial(port));
    if (!serial.empty()) {
        id += " SER=" + serial;
    }
    return id;
}

}  // namespace

std::vector<PortInfo> list_serial_ports() {
    sp_port** raw = nullptr;
    const sp_return result = sp_list_ports(&raw);
    if (result != SP_OK) {
        throw OsError("Cannot list the serial ports: " + error_text(result));
    }
    // Owned from here on, so the list is freed even when building the result throws.
    const std::unique_ptr<sp_port*, PortListDeleter> list(raw);

    std::vector<PortInfo> ports;
    // The library ends the array with a null pointer; there is no count.
    for (sp_port** entry = list.get(); *entry != nullptr; ++entry) {
        const std::string device = text_or_empty(sp_get_port_name(*entry));
        // Of several entries with one name the first is kept. A repeated port would look like a
        // second instrument to the selection of a single device.
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const PortInfo& p) { return p.device == device; });
        if (device.empty() || listed) {
            continue;
        }
        ports.push_back(
            {device, text_or_empty(sp_get_port_description(*entry)), hardware_id(*entry)});
    }
    return ports;
}

}  // namespace kelo2
