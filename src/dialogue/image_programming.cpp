// Image programming: one image into the instrument's RAM by XMODEM-1K, its
// boot-loader variables, then its flash region erased and written; and the
// boot loader's own look at RAM and flash: a region's CRC-32, a flash read.

#include "dialogue/byte_literal.hpp"
#include "dialogue/connection.hpp"
#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "dialogue/reply_patterns.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kelo2 {

namespace {

// Transfer speed that the ETA assumes.
constexpr std::uint64_t transfer_bytes_per_s = 59000;
// Flash speed that the waits after the erase and write commands assume.
constexpr double flash_bytes_per_s = 1e6;

// Numbers in boot-loader commands: upper-case hex, no prefix, no leading zeros.
std::string hex_form(std::uint64_t n) { return fmt::format("{:X}", n); }

// The stem of an image's variables: its prefix in lower case.
std::string variable_stem(const std::string& prefix) {
    std::string stem = prefix;
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return stem;
}

// The texts of one flash command's status check.
struct FlashStatus {
    const char* pattern;
    const char* missing;  // no status text in the window
    const char* failed;   // a status word other than OK
};

constexpr FlashStatus erase_status{
    reply_pattern::erase_status,
    "Unknown status of erase flash operation: ",
    "Erase flash failed: ",
};

constexpr FlashStatus write_status{
    reply_pattern::write_status,
    "Unknown status of write flash operation: ",
    "Writing flash failed: ",
};

constexpr FlashStatus read_status{
    reply_pattern::read_status,
    "Unknown status of read flash operation: ",
    "Reading flash failed: ",
};

// A transfer's progress on show from its start to its end, also when the send
// throws.
class ShownTransfer {
public:
    ShownTransfer(Output& output, const std::string& name, std::uint64_t size) : _output(output) {
        _output.transfer_begun(name, size);
    }
    ~ShownTransfer() { _output.transfer_ended(); }
    ShownTransfer(const ShownTransfer&) = delete;
    ShownTransfer& operator=(const ShownTransfer&) = delete;

private:
    Output& _output;
};

// The pattern finds the last status text in the window, ignoring case; the
// status word itself must be OK in upper case.
void check_flash_status(const Bytes& window, const FlashStatus& status) {
    const std::string response = byte_literal(window);
    const auto word = match_reply(status.pattern, response);
    if (!word) {
        throw RuntimeError(status.missing + response);
    }
    if (*word != "OK") {
        throw RuntimeError(status.failed + response);
    }
}

}  // namespace

std::uint64_t file_size(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        throw OsError(file_error(error.value(), path));
    }
    return size;
}

std::ifstream open_image(const std::filesystem::path& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw OsError(file_error(errno != 0 ? errno : EIO, path));
    }
    return file;
}

std::uint64_t upload_time_s(std::uint64_t size) { return size / transfer_bytes_per_s; }

std::string upload_eta(std::uint64_t size, std::chrono::seconds now) {
    return format_time_of_day(now + std::chrono::seconds(upload_time_s(size)));
}

void Connection::upload_app(const Binary& app, const std::filesystem::path& path,
                            ImageChecks* checks) {
    const std::filesystem::path full_path = path / app.filename;
    const std::uint64_t size = kelo2::file_size(full_path);
    const std::string eta = upload_eta(size, _clock->time_of_day());
    _log_line(fmt::format("Transfering {}... (ETA {})", app.prefix, eta));
    _transfer(full_path, app.dram, app.prefix, size);
    if (checks != nullptr) {
        checks->after_transfer(app, size);
    }
    _change_env(app, size);
    _erase_flash(app.prefix, size);
    _write_flash(app.prefix, size);
    if (checks != nullptr) {
        checks->after_write(app, size);
    }
}

// The answer names the region by its first and last address in 32 bits, so
// that a reply to another region does not pass.
std::uint32_t Connection::ram_crc32(std::uint64_t address, std::uint64_t size) {
    _clear_output();
    _log_line("Checking CRC-32...");
    _send(fmt::format("crc32 {} {}", hex_form(address), hex_form(size)));
    const std::string response = byte_literal(_receive());
    const std::uint32_t first = static_cast<std::uint32_t>(address);
    const std::uint32_t last = static_cast<std::uint32_t>(address + size - 1);
    const auto digits = match_reply(reply_pattern::ram_crc32(first, last), response);
    if (!digits) {
        throw RuntimeError("Unknown CRC-32 of RAM: " + response);
    }
    return static_cast<std::uint32_t>(std::stoul(*digits, nullptr, 16));
}

void Connection::read_flash(const Binary& app, std::uint64_t size) {
    _clear_output();
    _log_line("Reading Flash...");
    _send(fmt::format("sf read {} {} {}", hex_form(app.dram), hex_form(app.flash), hex_form(size)));
    check_flash_status(_receive_flash_status(size), read_status);
}

// name and size are the image's, for its progress line.
void Connection::_transfer(const std::filesystem::path& path, std::uint64_t mem_location,
                           const std::string& name, std::uint64_t size) {
    _clear_output();
    {
        std::ifstream file = open_image(path);
        _send("loadx " + hex_form(mem_location));
        // Discards the reply to loadx and the receiver's first requests: the
        // sender starts after a silent second, on a request that follows it.
        // At the fast pace it starts on the first request instead.
        if (!_following || !_await_request()) {
            _clear_output();
        }
        bool sent = false;
        {
            const ShownTransfer shown(_output, name, size);
            sent = _modem.send(file);
        }
        if (!sent) {
            throw RuntimeError("Upload " + path_text(path) + " failed");
        }
    }
    if (_verbosity > 0) {
        _log_line("Upload done");
    }
}

// The steady pace gives the flash the time it needs at flash_bytes_per_s,
// then a window; the fast pace reads the status as soon as the command is
// done, within the same time.
Bytes Connection::_receive_flash_status(std::uint64_t size) {
    const double wait_s = static_cast<double>(size) / flash_bytes_per_s;
    if (!_following) {
        _delay_s(wait_s);
        return _receive();
    }
    return _paced_reply(ReplyEnd::Mark::prompt, wait_s).data;
}

bool Connection::_await_request() {
    const Window window = _paced_reply(ReplyEnd::Mark::request);
    if (!window.complete) {
        return false;
    }
    // The request stays in the window's trace and is read again by the sender.
    _unread = Bytes(1, window.data.back());
    return true;
}

// The three lines go out back to back; the boot loader's echoes are left for
// the drain of the erase.
void Connection::_change_env(const Binary& app, std::uint64_t size) {
    _clear_output();
    const std::string stem = variable_stem(app.prefix);
    _send(fmt::format("setenv {}_addr {}", stem, hex_form(app.dram)));
    _send(fmt::format("setenv {}_off {}", stem, hex_form(app.flash)));
    _send(fmt::format("setenv {}_len {}", stem, hex_form(size)));
}

void Connection::_erase_flash(const std::string& prefix, std::uint64_t size) {
    _clear_output();
    _log_line("Erasing Flash...");
    _send(fmt::format("sf erase ${0}_off +${0}_len", variable_stem(prefix)));
    check_flash_status(_receive_flash_status(size), erase_status);
}

void Connection::_write_flash(const std::string& prefix, std::uint64_t size) {
    _clear_output();
    _log_line("Writing Flash...");
    _send(fmt::format("sf write ${0}_addr ${0}_off ${0}_len", variable_stem(prefix)));
    check_flash_status(_receive_flash_status(size), write_status);
}

}  // namespace kelo2
