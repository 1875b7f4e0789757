/*
 * Finds the present serial-port devices through SetupAPI and reads text from their registry keys.
 * A device from one of the lists leads through device_key to a key, string_value fetches a value's
 * raw bytes from it, and first_string cuts the text out of them. The failures checked here come
 * back as a null owner or an empty string, not as an exception.
 */
#include "serial/setupapi_win32.hpp"

// The GUIDs' definitions, not only their declarations, for this file alone.
#include <initguid.h>

#include <devguid.h>

#include <algorithm>
#include <cstring>

namespace kelo2 {

namespace {

// GUID_DEVINTERFACE_COMPORT; its header, ntddser.h, is for drivers.
const GUID com_port_interface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

DeviceList present_devices(const GUID& guid, DWORD flags) {
    const HDEVINFO list = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
    // SetupAPI reports failure as INVALID_HANDLE_VALUE, which is not null; turned into null, it
    // never reaches the list's deleter.
    return DeviceList(list == INVALID_HANDLE_VALUE ? nullptr : list);
}

}  // namespace

std::vector<DeviceList> serial_port_device_lists() {
    std::vector<DeviceList> lists;
    lists.push_back(present_devices(GUID_DEVCLASS_PORTS, 0));
    lists.push_back(present_devices(com_port_interface, DIGCF_DEVICEINTERFACE));
    return lists;
}

RegistryKey device_key(HDEVINFO list, SP_DEVINFO_DATA& device) {
    const HKEY key = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        return RegistryKey();
    }
    return RegistryKey(key);
}

std::wstring string_value(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // Called without a buffer, the function gives just the type and the size, in bytes rather than
    // characters.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ) || size == 0) {
        return L"";
    }
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
        return L"";
    }
    // The second call sets size anew, so a value that shrank in between is cut to what was read;
    // one that grew fails that call and gives "".
    data.resize(std::min<std::size_t>(size, data.size()));
    return first_string(data);
}

std::wstring first_string(const std::vector<BYTE>& data) {
    // The division drops an odd last byte: 7 bytes give 3 characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const auto length = static_cast<int>(text.size());
    // The length is passed explicitly, so the size counts no terminating null.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
    return result;
}

}  // namespace kelo2
