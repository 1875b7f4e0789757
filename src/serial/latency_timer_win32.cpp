#include "serial/latency_timer.hpp"

#include "base/text_case.hpp"
#include "serial/setupapi_win32.hpp"

#include <optional>
#include <string>

namespace kelo2 {

namespace {

// The REG_DWORD value of key, or nothing.
std::optional<unsigned> dword_value(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// The port's name in upper case, without the device namespace's "\\.\":
// "\\.\com5" gives "COM5".
std::string port_key(const std::string& device) {
    return upper_case(device.starts_with("\\\\.\\") ? device.substr(4) : device);
}

// The device key of the present serial port whose name in upper case is
// port, or null.
RegistryKey port_device_key(const std::string& port) {
    for (const DeviceList& list : serial_port_device_lists()) {
        if (!list) {
            continue;
        }
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        for (DWORD index = 0; SetupDiEnumDeviceInfo(list.get(), index, &device); ++index) {
            RegistryKey key = device_key(list.get(), device);
            if (key && upper_case(utf8(string_value(key.get(), L"PortName"))) == port) {
                return key;
            }
        }
    }
    return RegistryKey();
}

}  // namespace

std::optional<unsigned> latency_timer_ms(const std::string& device) {
    const std::string port = port_key(device);
    if (port.empty()) {
        return std::nullopt;
    }
    const RegistryKey key = port_device_key(port);
    return key ? dword_value(key.get(), L"LatencyTimer") : std::nullopt;
}

}  // namespace kelo2
