/*
 * Lists the COM ports from Windows's device information sets. Each set is walked by index, and a
 * device's port name, description and ids are read from its registry properties, its driver key
 * and its place in the device tree. Details that cannot be read become empty text, while a failure
 * of the enumeration itself is thrown. One result list is handed through all sets, so a port found
 * in several appears once.
 */
#include "serial/serial_port.hpp"

#include "base/debug.hpp"
#include "serial/windows_ports.hpp"

#include <boost/system/error_code.hpp>

#include "serial/setupapi_win32.hpp"

#include <cfgmgr32.h>

#include <algorithm>
#include <vector>

namespace kelo2 {

namespace {

std::string last_error_text() {
    // The code is read before anything else, as a later system call could overwrite it.
    const auto code = static_cast<int>(GetLastError());
    return boost::system::error_code(code, boost::system::system_category()).message();
}

// A text property of the device (the first string of a list), or "" when it
// has none.
std::wstring text_property(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this call fails by design and just sets size to the bytes needed; a size
    // still 0 means that there is no such property.
    SetupDiGetDeviceRegistryPropertyW(list, &device, property, &type, nullptr, 0, &size);
    if (size == 0) {
        return L"";
    }
    std::vector<BYTE> data(size);
    if (!SetupDiGetDeviceRegistryPropertyW(list, &device, property, &type, data.data(), size,
                                           &size) ||
        (type != REG_SZ && type != REG_MULTI_SZ)) {
        return L"";
    }
    // The second call sets size to the bytes it stored, so any unused rest of the buffer is cut
    // off before the text is read.
    data.resize(std::min<std::size_t>(size, data.size()));
    return first_string(data);
}

// The name the port driver gave the port ("COM5"), or "" when it has none.
std::wstring port_name(HDEVINFO list, SP_DEVINFO_DATA& device) {
    const RegistryKey key = device_key(list, device);
    return key ? string_value(key.get(), L"PortName") : L"";
}

// The device instance id of a device node ("USB\VID_0403&PID_6014\FT1234XYZ"),
// or "" when it cannot be read.
std::wstring instance_id(DEVINST node) {
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) {
        return L"";
    }
    // The reported length leaves out the terminating null, which the next call writes as well,
    // hence the one more; the substr below drops it again.
    std::wstring id(length + 1, L'\0');
    if (CM_Get_Device_IDW(node, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS) {
        return L"";
    }
    return id.substr(0, id.find(L'\0'));
}

// The node above the device in the tree, or "" when there is none. It is passed on with the
// device's own id because the USB details may stand with the parent.
std::wstring parent_instance_id(DEVINST node) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
        return L"";
    }
    return instance_id(parent);
}

// Appends the COM ports among the devices of list not already in ports.
void add_ports(HDEVINFO list, std::vector<PortInfo>& ports) {
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        // SetupAPI refuses the structure unless its size is filled in beforehand.
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(list, index, &device)) {
            // Running out of devices is the normal end of the loop; any other error is thrown, so
            // that a partial list does not pass for a full one.
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                return;
            }
            throw OsError("Cannot list the serial ports: " + last_error_text());
        }
        // The name is converted before the comparison, since the entries in ports hold converted
        // names.
        const std::string name = windows_port_name(utf8(port_name(list, device)));
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const PortInfo& p) { return p.device == name; });
        if (!is_com_port_name(name) || listed) {
            continue;
        }
        std::wstring description = text_property(list, device, SPDRP_FRIENDLYNAME);
        // The friendly name comes first, and the general device description stands in when it is
        // missing.
        if (description.empty()) {
            description = text_property(list, device, SPDRP_DEVICEDESC);
        }
        const std::string hardware_id = usb_hardware_id(
            utf8(text_property(list, device, SPDRP_HARDWAREID)), utf8(instance_id(device.DevInst)),
            utf8(parent_instance_id(device.DevInst)));
        ports.push_back({name, utf8(description), hardware_id});
    }
}

}  // namespace

std::vector<PortInfo> list_serial_ports() {
    std::vector<PortInfo> ports;
    for (const DeviceList& list : serial_port_device_lists()) {
        // One set that could not be opened fails the whole listing, even if others gave ports.
        if (!list) {
            throw OsError("Cannot list the serial ports: " + last_error_text());
        }
        add_ports(list.get(), ports);
    }
    return ports;
}

}  // namespace kelo2
