// The latency timer as the Windows reader finds it in a port's device key,
// on a port device that the test registers in the Ports class and removes.

#include "serial/latency_timer.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <setupapi.h>

#include <initguid.h>

#include <devguid.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Removes every Ports device whose device key has PortName port: one left
// by an earlier run that ended early.
void remove_ports_named(const std::wstring& port) {
    // With no DIGCF_PRESENT among the flags, the list also takes in devices that are registered
    // but not present, as a device made by software alone is.
    const HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, 0);
    // A fatal assertion returns from this function only, so the constructor that calls it goes on
    // afterwards.
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA device{};
    // SetupAPI checks cbSize and refuses the structure when it is not set, so it comes before the
    // first call.
    device.cbSize = sizeof(device);
    // The enumeration returns FALSE once index is past the last device, which ends the loop.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(list, index, &device); ++index) {
        const HKEY key =
            SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        wchar_t name[32] = {};
        // The last wchar_t is held back so that the text stays terminated even if the registry
        // value is not: 64 bytes of buffer, 62 offered. A longer value makes the query fail, and
        // the device then counts as not named.
        DWORD size = sizeof(name) - sizeof(wchar_t);
        const bool named =
            RegQueryValueExW(key, L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(name),
                             &size) == ERROR_SUCCESS &&
            port == name;
        RegCloseKey(key);
        if (named) {
            SetupDiRemoveDevice(list, &device);
        }
    }
    SetupDiDestroyDeviceInfoList(list);
}

// A registered device of the Ports class, present while the object lives,
// whose device key holds PortName and the given values.
class TestPort {
public:
    TestPort(const std::wstring& port, const std::vector<std::pair<std::wstring, DWORD>>& dwords,
             const std::wstring& string_timer)
        : _list(SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PORTS, nullptr)) {
        // This comes before the new device is made, so that the port name belongs to one device
        // when the reader looks for it.
        remove_ports_named(port);
        _device.cbSize = sizeof(_device);
        // DICD_GENERATE_ID takes the name as a root only and lets the system add a unique instance
        // number.
        EXPECT_TRUE(SetupDiCreateDeviceInfoW(_list, L"KELO2TESTPORT", &GUID_DEVCLASS_PORTS,
                                             L"Test port", nullptr, DICD_GENERATE_ID, &_device));
        // The device key can be created only for a registered device, so this step has to come
        // before SetupDiCreateDevRegKeyW.
        EXPECT_TRUE(SetupDiRegisterDeviceInfo(_list, &_device, 0, nullptr, nullptr, nullptr));
        const HKEY key = SetupDiCreateDevRegKeyW(_list, &_device, DICS_FLAG_GLOBAL, 0, DIREG_DEV,
                                                 nullptr, nullptr);
        EXPECT_NE(key, INVALID_HANDLE_VALUE);
        _set_string(key, L"PortName", port);
        for (const auto& [name, value] : dwords) {
            RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value));
        }
        // An empty string_timer means no REG_SZ value at all. A key holds one value per name, so a
        // text given here would replace a LatencyTimer among the dwords.
        if (!string_timer.empty()) {
            _set_string(key, L"LatencyTimer", string_timer);
        }
        RegCloseKey(key);
    }
    ~TestPort() {
        // The device is removed through the list, so the list is destroyed last.
        SetupDiRemoveDevice(_list, &_device);
        SetupDiDestroyDeviceInfoList(_list);
    }
    // A copy would remove the same device and destroy the same list a second time.
    TestPort(const TestPort&) = delete;
    TestPort& operator=(const TestPort&) = delete;

private:
    static void _set_string(HKEY key, const wchar_t* name, const std::wstring& text) {
        // The size is in bytes and includes the terminator: "COM241" is 7 wchar_t, 14 bytes.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    HDEVINFO _list;
    SP_DEVINFO_DATA _device{};
};

struct RegistryCase {
    std::string name;
    std::vector<std::pair<std::wstring, DWORD>> dwords;
    std::wstring string_timer;  // a LatencyTimer of the wrong type, REG_SZ
    std::string device;         // as the user names the port
    std::optional<unsigned> found;
};

std::ostream& operator<<(std::ostream& out, const RegistryCase& c) { return out << c.name; }

class LatencyTimerInTheRegistry : public testing::TestWithParam<RegistryCase> {};

TEST_P(LatencyTimerInTheRegistry, IsReadFromThePortsDeviceKey) {
    const RegistryCase& c = GetParam();
    // The device stays registered until the end of the test body, so it is there while
    // latency_timer_ms reads.
    const TestPort port(L"COM241", c.dwords, c.string_timer);
    EXPECT_EQ(latency_timer_ms(c.device), c.found);
}

// "OtherPort" asks for COM24, a prefix of the registered COM241, so the name has to match as a
// whole. "NotADword" stores the text 16, which must not be taken for a number.
INSTANTIATE_TEST_SUITE_P(
    Values, LatencyTimerInTheRegistry,
    testing::Values(RegistryCase{"DriversDefault", {{L"LatencyTimer", 16}}, L"", "COM241", 16},
                    RegistryCase{"Lowered", {{L"LatencyTimer", 1}}, L"", "COM241", 1},
                    RegistryCase{"NameInAnyCase", {{L"LatencyTimer", 16}}, L"", "com241", 16},
                    RegistryCase{
                        "DeviceNamespace", {{L"LatencyTimer", 2}}, L"", "\\\\.\\COM241", 2},
                    RegistryCase{"OtherPort", {{L"LatencyTimer", 16}}, L"", "COM24", std::nullopt},
                    RegistryCase{"NoTimer", {{L"PollingPeriod", 16}}, L"", "COM241", std::nullopt},
                    RegistryCase{"NotADword", {}, L"16", "COM241", std::nullopt}),
    [](const testing::TestParamInfo<RegistryCase>& info) { return info.param.name; });

}  // namespace

}  // namespace kelo2
