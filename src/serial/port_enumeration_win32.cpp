#include "serial/serial_port.hpp"

#include "base/debug.hpp"
#include "serial/windows_ports.hpp"

#include <boost/system/error_code.hpp>

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

// The GUIDs' definitions, not only their declarations, for this file alone.
#include <initguid.h>

#include <devguid.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kelo2 {

namespace {

// GUID_DEVINTERFACE_COMPORT; its header, ntddser.h, is for drivers.
const GUID com_port_interface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string last_error_text() {
    const auto code = static_cast<int>(GetLastError());
    return boost::system::error_code(code, boost::system::system_category()).message();
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const auto length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
    return result;
}

// The first string of registry data of type REG_SZ or REG_MULTI_SZ; the
// registry does not promise the terminating null.
std::wstring first_string(const std::vector<BYTE>& data) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

struct DeviceListDeleter {
    void operator()(void* list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<void, DeviceListDeleter>;

// The present devices of a setup class, or with DIGCF_DEVICEINTERFACE those
// that offer an interface.
DeviceList present_devices(const GUID& guid, DWORD flags) {
    const HDEVINFO list = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
    if (list == INVALID_HANDLE_VALUE) {
        throw OsError("Cannot list the serial ports: " + last_error_text());
    }
    return DeviceList(list);
}

// A text property of the device (the first string of a list), or "" when it
// has none.
std::wstring text_property(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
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
    data.resize(std::min<std::size_t>(size, data.size()));
    return first_string(data);
}

// The name the port driver gave the port ("COM5"), from the device's
// hardware key, or "" when it has none.
std::wstring port_name(HDEVINFO list, SP_DEVINFO_DATA& device) {
    const HKEY key = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == nullptr || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        return L"";
    }
    std::wstring name;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"PortName", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        std::vector<BYTE> data(size);
        if (RegQueryValueExW(key, L"PortName", nullptr, &type, data.data(), &size) ==
            ERROR_SUCCESS) {
            data.resize(std::min<std::size_t>(size, data.size()));
            name = first_string(data);
        }
    }
    RegCloseKey(key);
    return name;
}

// The device instance id of a device node ("USB\VID_0403&PID_6014\FT1234XYZ"),
// or "" when it cannot be read.
std::wstring instance_id(DEVINST node) {
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS) {
        return L"";
    }
    std::wstring id(length + 1, L'\0');
    if (CM_Get_Device_IDW(node, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS) {
        return L"";
    }
    return id.substr(0, id.find(L'\0'));
}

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
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(list, index, &device)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                return;
            }
            throw OsError("Cannot list the serial ports: " + last_error_text());
        }
        const std::string name = windows_port_name(utf8(port_name(list, device)));
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const PortInfo& p) { return p.device == name; });
        if (!is_com_port_name(name) || listed) {
            continue;
        }
        std::wstring description = text_property(list, device, SPDRP_FRIENDLYNAME);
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
    add_ports(present_devices(GUID_DEVCLASS_PORTS, 0).get(), ports);
    // Some ports are in another class, such as a USB modem's in Modem.
    add_ports(present_devices(com_port_interface, DIGCF_DEVICEINTERFACE).get(), ports);
    return ports;
}

}  // namespace kelo2
