#include "serial/line_rate.hpp"

#include "base/debug.hpp"

#include <boost/system/error_code.hpp>

#include <windows.h>

namespace kelo2 {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& device) {
    const auto code = static_cast<int>(GetLastError());
    throw OsError("Cannot " + what + " serial device " + device + ": " +
                  boost::system::error_code(code, boost::system::system_category()).message());
}

}  // namespace

// The device control block takes the rate as a number, standard or not.
template <typename Handle>
unsigned set_line_rate(Handle handle, const std::string& device, unsigned baud_rate) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(handle, &settings)) {
        fail("read the line settings of", device);
    }
    settings.BaudRate = baud_rate;
    if (!SetCommState(handle, &settings)) {
        fail("set baud rate " + std::to_string(baud_rate) + " on", device);
    }
    if (!GetCommState(handle, &settings)) {
        fail("read the line settings of", device);
    }
    return settings.BaudRate;
}

// A HANDLE is the handle of an open device here.
template unsigned set_line_rate(HANDLE, const std::string&, unsigned);

}  // namespace kelo2
