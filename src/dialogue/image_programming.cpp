// Image programming: one image into the instrument's RAM by XMODEM-1K, its
// boot-loader variables, then its flash region erased and written; and the
// boot loader's own look at RAM and flash: a region's CRC-32, a flash read.

#include "base/debug.hpp"
#include "base/path_text.hpp"
#include "base/text_case.hpp"
#include "dialogue/byte_literal.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/reply_patterns.hpp"
#include "os/image_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelo2 {

namespace {

// Transfer speed that the ETA assumes.
constexpr std::uint64_t transfer_bytes_per_s = 59000;
// Flash speed that the waits after the erase and write commands assume.
constexpr double flash_bytes_per_s = 1e6;
// The rate of unzip's output that its wait assumes: a slow boot loader's.
constexpr double unzip_bytes_per_s = 10e6;

// The time the flash takes for size bytes, which a flash command's status is
// given.
double flash_time_s(std::uint64_t size) { return static_cast<double>(size) / flash_bytes_per_s; }

// Numbers in boot-loader commands: upper-case hex, no prefix, no leading zeros.
std::string hex_form(std::uint64_t n) { return fmt::format("{:X}", n); }

// The longest line of crc32 commands for pieces: within the shortest
// command line that boot loaders take (256 characters).
constexpr std::size_t crc32_line_limit = 200;

// The erase size in bytes, from its text in the probe's answer ("64 KiB").
std::uint64_t erase_size_bytes(const std::string& text) {
    const std::size_t space = text.find(' ');
    const std::uint64_t n = std::stoull(text.substr(0, space));
    const std::string unit = lower_case(text.substr(space + 1));
    return unit == "kib" ? n << 10 : unit == "mib" ? n << 20 : n;
}

// The CRC-32 that the boot loader's reply gives for size bytes of RAM at
// address. The answer names the region by its first and last address in 32
// bits, so that a reply to another region does not pass.
std::uint32_t reported_crc32(const std::string& response, std::uint64_t address,
                             std::uint64_t size) {
    const auto first = static_cast<std::uint32_t>(address);
    const auto last = static_cast<std::uint32_t>(address + size - 1);
    const auto digits = reply_pattern::ram_crc32(first, last).match(response);
    if (!digits) {
        throw RuntimeError("Unknown CRC-32 of RAM: " + response);
    }
    return static_cast<std::uint32_t>(std::stoul(*digits, nullptr, 16));
}

// The stem of an image's variables: its prefix in lower case.
std::string variable_stem(const std::string& prefix) { return lower_case(prefix); }

// The texts of one flash command's status check.
struct FlashStatus {
    const ReplyPattern& (*pattern)();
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
    const auto word = status.pattern().match(response);
    if (!word) {
        throw RuntimeError(status.missing + response);
    }
    if (*word != "OK") {
        throw RuntimeError(status.failed + response);
    }
}

}  // namespace

std::uint64_t upload_time_s(std::uint64_t size, unsigned baud_rate) {
    return size * console_baud_rate / (transfer_bytes_per_s * baud_rate);
}

std::string upload_eta(std::uint64_t size, std::chrono::seconds now, unsigned baud_rate) {
    return format_time_of_day(now + std::chrono::seconds(upload_time_s(size, baud_rate)));
}

void Connection::upload_app(const Binary& app, const std::filesystem::path& path) {
    program_app(app, transfer_app(app, path));
}

std::uint64_t Connection::transfer_app(const Binary& app, const std::filesystem::path& path) {
    const std::uint64_t size = kelo2::file_size(path / app.filename);
    transfer(app, path, ImagePlan::whole_image(size));
    return size;
}

void Connection::program_app(const Binary& app, std::uint64_t size) {
    program(app, ImagePlan::whole_image(size));
}

void Connection::transfer(const Binary& app, const std::filesystem::path& path,
                          const ImagePlan& plan) {
    const std::filesystem::path full_path = path / app.filename;
    const std::string eta =
        upload_eta(plan.bytes_to_send(), _channel.time_of_day(), _transfer_baud);
    // "Transfering" is the log's own spelling, which people and scripts read.
    _channel.log_line(fmt::format("Transfering {}... (ETA {})", app.prefix, eta));
    for (const ImageRun& run : plan.runs) {
        const double started_s = _channel.monotonic_s();
        if (run.gzip) {
            std::istringstream stream(*run.gzip);
            _transfer(stream, full_path, plan.scratch, app.prefix, run.gzip->size());
            _step_ended(Step::transfer, started_s);
            unzip_run(app, plan.scratch, run);
            continue;
        }
        if (plan.whole) {
            std::ifstream file = open_image(full_path);
            _transfer(file, full_path, app.dram, app.prefix, plan.size);
        } else {
            ImageSlice slice(full_path, run.offset, run.length);
            _transfer(slice, full_path, app.dram + run.offset, app.prefix, run.length);
        }
        _step_ended(Step::transfer, started_s);
    }
}

void Connection::program(const Binary& app, const ImagePlan& plan) {
    _change_env(app, plan.size);
    if (plan.whole) {
        _erase_flash(app.prefix, plan.size);
        _write_flash(app.prefix, plan.size);
        return;
    }
    // Each run's erase rounds up to whole sectors: only at the image's end,
    // past which the region holds nothing of the image.
    for (const ImageRun& run : plan.runs) {
        const std::uint64_t offset = app.flash + run.offset;
        _erase(fmt::format("sf erase {} +{}", hex_form(offset), hex_form(run.length)), run.length);
        _write(fmt::format("sf write {} {} {}", hex_form(app.dram + run.offset), hex_form(offset),
                           hex_form(run.length)),
               run.length);
    }
}

void Connection::unzip_run(const Binary& app, std::uint64_t scratch, const ImageRun& run) {
    const double started_s = _channel.monotonic_s();
    const std::uint64_t address = app.dram + run.offset;
    _drain();
    _channel.log_line(fmt::format("Unzipping {}...", app.prefix));
    _channel.send(
        fmt::format("unzip {} {} {}", hex_form(scratch), hex_form(address), hex_form(run.length)));
    _step_sent(Step::transfer);
    const std::string response =
        byte_literal(_channel.receive_after(static_cast<double>(run.length) / unzip_bytes_per_s));
    const auto size = reply_pattern::unzipped_size().match(response);
    if (!size) {
        throw RuntimeError(fmt::format("Unzip of {} failed: {}", app.prefix, response));
    }
    if (*size != std::to_string(run.length)) {
        throw RuntimeError(fmt::format("Unzip of {} gave {} bytes where it has {}: {}", app.prefix,
                                       *size, run.length, response));
    }
    _step_ended(Step::transfer, started_s);
    const double check_started_s = _channel.monotonic_s();
    const std::string crc_response = _crc32_reply(address, run.length);
    const std::uint32_t in_ram = reported_crc32(crc_response, address, run.length);
    _step_ended(Step::check, check_started_s);
    if (in_ram != run.crc32) {
        throw RuntimeError(fmt::format(
            "{} arrived damaged: after unzip RAM holds CRC-32 {:08x} where it has {:08x}; its "
            "flash region was not touched: {}",
            app.prefix, in_ram, run.crc32, crc_response));
    }
}

std::uint32_t Connection::ram_crc32(std::uint64_t address, std::uint64_t size) {
    const double started_s = _channel.monotonic_s();
    const std::uint32_t crc = reported_crc32(_crc32_reply(address, size), address, size);
    _step_ended(Step::check, started_s);
    return crc;
}

std::string Connection::_crc32_reply(std::uint64_t address, std::uint64_t size) {
    _drain();
    _channel.log_line("Checking CRC-32...");
    _channel.send(fmt::format("crc32 {} {}", hex_form(address), hex_form(size)));
    _step_sent(Step::check);
    return byte_literal(_channel.receive());
}

std::vector<std::uint32_t> Connection::ram_crc32s(std::uint64_t address, std::uint64_t size,
                                                  std::uint64_t piece) {
    std::vector<std::uint32_t> crcs;
    for (std::uint64_t offset = 0; offset < size;) {
        // A line of as many pieces' commands as it holds, and their pieces.
        std::string line;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
        for (; offset < size; offset += piece) {
            const std::uint64_t length = std::min(piece, size - offset);
            const std::string command =
                fmt::format("crc32 {} {}", hex_form(address + offset), hex_form(length));
            if (!line.empty() && line.size() + 2 + command.size() > crc32_line_limit) {
                break;
            }
            line += (line.empty() ? "" : "; ") + command;
            pieces.emplace_back(address + offset, length);
        }
        const double started_s = _channel.monotonic_s();
        _drain();
        _channel.send(line);
        _step_sent(Step::check);
        const std::string response = byte_literal(_channel.receive());
        for (const auto& [start, length] : pieces) {
            crcs.push_back(reported_crc32(response, start, length));
        }
        _step_ended(Step::check, started_s);
    }
    return crcs;
}

void Connection::read_flash(const Binary& app, std::uint64_t size) {
    const double started_s = _channel.monotonic_s();
    _drain();
    _channel.log_line("Reading Flash...");
    _channel.send(
        fmt::format("sf read {} {} {}", hex_form(app.dram), hex_form(app.flash), hex_form(size)));
    _step_sent(Step::check);
    check_flash_status(_channel.receive_after(flash_time_s(size)), read_status);
    _step_ended(Step::check, started_s);
}

// name and size are the image's (or the run's), for its progress line.
void Connection::_transfer(std::istream& file, const std::filesystem::path& path,
                           std::uint64_t mem_location, const std::string& name,
                           std::uint64_t size) {
    _drain();
    {
        const bool switched = _start_load(mem_location, name);
        bool sent = false;
        {
            const ShownTransfer shown(_channel.output(), name, size);
            sent = _channel.send_file(file);
        }
        if (switched) {
            _leave_transfer_rate();
        }
        if (!sent) {
            throw RuntimeError("Upload " + path_text(path) + " failed");
        }
    }
    if (_channel.verbosity() > 0) {
        _channel.log_line("Upload done");
    }
}

// Sends loadx and brings the receiver's first request; at a transfer rate of
// its own, through the switch of the line. Whether the line was switched.
bool Connection::_start_load(std::uint64_t mem_location, const std::string& prefix) {
    if (_transfer_baud == console_baud_rate) {
        _channel.send("loadx " + hex_form(mem_location));
        _step_sent(Step::transfer);
        _channel.await_request();
        return false;
    }
    // The boot loader reads the rate as a decimal number.
    const std::string command = fmt::format("loadx {} {}", hex_form(mem_location), _transfer_baud);
    _channel.send(command);
    _step_sent(Step::transfer);
    return _enter_transfer_rate(command, prefix);
}

// The three lines go out back to back; the boot loader's echoes are left for
// the drain of the erase.
void Connection::_change_env(const Binary& app, std::uint64_t size) {
    _drain();
    const std::string stem = variable_stem(app.prefix);
    _channel.send(fmt::format("setenv {}_addr {}", stem, hex_form(app.dram)));
    _channel.send(fmt::format("setenv {}_off {}", stem, hex_form(app.flash)));
    _channel.send(fmt::format("setenv {}_len {}", stem, hex_form(size)));
}

void Connection::_erase_flash(const std::string& prefix, std::uint64_t size) {
    _erase(fmt::format("sf erase ${0}_off +${0}_len", variable_stem(prefix)), size);
}

void Connection::_write_flash(const std::string& prefix, std::uint64_t size) {
    _write(fmt::format("sf write ${0}_addr ${0}_off ${0}_len", variable_stem(prefix)), size);
}

void Connection::_erase(const std::string& command, std::uint64_t size) {
    const double started_s = _channel.monotonic_s();
    _drain();
    _channel.log_line("Erasing Flash...");
    _flash_changed = true;
    _channel.send(command);
    _step_sent(Step::erase);
    check_flash_status(_channel.receive_after(flash_time_s(size)), erase_status);
    _step_ended(Step::erase, started_s);
}

void Connection::_write(const std::string& command, std::uint64_t size) {
    const double started_s = _channel.monotonic_s();
    _drain();
    _channel.log_line("Writing Flash...");
    _channel.send(command);
    _step_sent(Step::write);
    check_flash_status(_channel.receive_after(flash_time_s(size)), write_status);
    _step_ended(Step::write, started_s);
}

void Connection::_drain() {
    const Bytes drained = _channel.clear_output();
    if (_probe_answer_due) {
        if (const auto size = reply_pattern::erase_size().match(byte_literal(drained))) {
            _facts.erase_size = erase_size_bytes(*size);
            _probe_answer_due = false;
        }
    }
}

}  // namespace kelo2
