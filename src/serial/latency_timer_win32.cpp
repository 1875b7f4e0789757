#include "serial/latency_timer.hpp"

#include <windows.h>

#include <setupapi.h>

// The GUIDs' definitions, not only their declarations, for this file alone.
#include <initguid.h>

#include <devguid.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace kelo2 {

namespace {

// GUID_DEVINTERFACE_COMPORT; its header, ntddser.h, is for drivers.
const GUID com_port_interface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

struct DeviceListDeleter {
    void operator()(void* list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<void, DeviceListDeleter>;

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The port's name in upper case, without the device namespace's "\\.\":
// "\\.\com5" gives "COM5".
std::wstring port_key(const std::string& device) {
    std::string name = device.starts_with("\\\\.\\") ? device.substr(4) : device;
    std::wstring key;
    for (const char c : name) {
        key += static_cast<wchar_t>(std::towupper(static_cast<unsigned char>(c)));
    }
    return key;
}

// A REG_SZ value of key, or "" when it has none.
std::wstring string_value(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0) {
        return L"";
    }
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return L"";
    }
    std::wstring text(std::min<std::size_t>(size, data.size()) / sizeof(wchar_t), L'\0');
    std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    text = text.substr(0, text.find(L'\0'));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
    return text;
}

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

// The device key ("hardware key") of the present device among guid's whose
// PortName is port, or an empty key.
Key device_key(const GUID& guid, DWORD flags, const std::wstring& port) {
    const HDEVINFO raw = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
    if (raw == INVALID_HANDLE_VALUE) {
        return Key();
    }
    const DeviceList list(raw);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(raw, index, &device); ++index) {
        const HKEY key =
            SetupDiOpenDevRegKey(raw, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == nullptr || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
            continue;
        }
        Key opened(key);
        if (string_value(key, L"PortName") == port) {
            return opened;
        }
    }
    return Key();
}

}  // namespace

std::optional<unsigned> latency_timer_ms(const std::string& device) {
    const std::wstring port = port_key(device);
    if (port.empty()) {
        return std::nullopt;
    }
    Key key = device_key(GUID_DEVCLASS_PORTS, 0, port);
    if (!key) {
        // Some ports are in another class, such as a USB modem's in Modem.
        key = device_key(com_port_interface, DIGCF_DEVICEINTERFACE, port);
    }
    return key ? dword_value(key.get(), L"LatencyTimer") : std::nullopt;
}

}  // namespace kelo2
