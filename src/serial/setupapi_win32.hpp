#pragma once

#include <windows.h>

#include <setupapi.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kelo2 {

// What the port listing and the latency-timer lookup both read from SetupAPI
// and the registry: the present serial-port devices and their device keys.

// A device information list, destroyed with its owner.
struct DeviceListDeleter {
    void operator()(void* list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<void, DeviceListDeleter>;

// A registry key, closed with its owner.
struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The two lists in which Windows keeps serial ports: the Ports class, and the
// devices that offer the COM-port interface (some ports are in another class,
// such as a USB modem's in Modem). A list that cannot be read is null; the
// system's last error then tells why, until the next system call.
std::vector<DeviceList> serial_port_device_lists();

// The device's hardware key ("device key"), where its port driver keeps the
// port's name and settings; null when it has none.
RegistryKey device_key(HDEVINFO list, SP_DEVINFO_DATA& device);

// The first string of a REG_SZ or REG_MULTI_SZ value of key, "" when it has
// none; the registry does not promise the terminating null.
std::wstring string_value(HKEY key, const wchar_t* name);
std::wstring first_string(const std::vector<BYTE>& data);

// Wide text of Windows in UTF-8.
std::string utf8(const std::wstring& text);

}  // namespace kelo2
