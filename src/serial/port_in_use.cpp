#include "serial/port_in_use.hpp"

#include <fmt/format.h>

#include <charconv>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kelo2 {

namespace {

// A whole number in base; none when text is anything else.
template <typename Number>
std::optional<Number> number(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "fe:00:10952712": major and minor in hexadecimal, the inode in decimal.
std::optional<LockedFile> locked_file(std::string_view text) {
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first == text.npos ? first : first + 1);
    if (second == text.npos) {
        return std::nullopt;
    }
    const auto major = number<unsigned>(text.substr(0, first), 16);
    const auto minor = number<unsigned>(text.substr(first + 1, second - first - 1), 16);
    const auto inode = number<unsigned long long>(text.substr(second + 1));
    if (!major || !minor || !inode) {
        return std::nullopt;
    }
    return LockedFile{*major, *minor, *inode};
}

}  // namespace

std::string port_in_use_message(const std::string& device, const PortHolder& holder) {
    if (holder.this_program) {
        return fmt::format("Cannot open serial device {}: in use by another update of this program",
                           device);
    }
    std::string message =
        fmt::format("Cannot open serial device {}: in use by another program", device);
    if (holder.pid) {
        message += fmt::format(" (pid {})", *holder.pid);
    }
    return message;
}

// A held lock's line: "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10952712 0 EOF";
// a process waiting for it has a line of its own with "->" after the number.
std::optional<long> flock_holder(std::string_view locks, const LockedFile& file) {
    std::istringstream lines{std::string(locks)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string word; fields >> word;) {
            field.push_back(word);
        }
        if (field.size() < 6 || field[1] != "FLOCK") {
            continue;
        }
        const auto pid = number<long>(field[4]);
        const auto locked = locked_file(field[5]);
        if (pid && locked && locked->major == file.major && locked->minor == file.minor &&
            locked->inode == file.inode) {
            return *pid > 0 ? pid : std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace kelo2
