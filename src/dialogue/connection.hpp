#pragma once

#include "base/binary.hpp"
#include "base/bytes.hpp"
#include "os/clock.hpp"
#include "update/image_checks.hpp"
#include "output/output.hpp"
#include "dialogue/reply_end.hpp"
#include "serial/serial_port.hpp"
#include "dialogue/xmodem.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelo2 {

// When the waits for the instrument end.
enum class Pace {
    // Every reply window lasts a second, every drain ends with a silent
    // second, and the flash is given a fixed time before its status is read.
    steady,
    // The same until the boot loader's console has answered; from then on a
    // reply window ends as soon as the command is done (its prompt has
    // come), a drain at a short silence, and loadx's reply at the
    // receiver's first request. The limits of the steady pace still hold.
    fast,
};

// The dialogue with the instrument's boot-loader console: the console
// channel, boot-loader control and image programming.
class Connection {
public:
    // Opens a port by device name at a baud rate.
    using PortOpener =
        std::function<std::unique_ptr<Port>(const std::string& device, unsigned baud_rate)>;

    // Logs "Using serial device {device}", then opens the serial port. Every
    // line of the dialogue, and the sender's, goes to output.
    explicit Connection(Output& output, const std::string& device, unsigned baud_rate = 921600,
                        unsigned verbosity = 0, Pace pace = Pace::steady);
    // The same with another way to open the port and another clock: the
    // tests' scripted instrument and virtual time.
    Connection(Output& output, const std::string& device, unsigned baud_rate, unsigned verbosity,
               const PortOpener& open_port, std::unique_ptr<Clock> clock, Pace pace = Pace::steady);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Restarts the instrument into its boot-loader console and probes the flash.
    void prepare_upload();
    // Transfers one image into RAM, records its variables, erases and writes
    // its flash region. checks, when given, runs after the transfer and after
    // the write.
    void upload_app(const Binary& app, const std::filesystem::path& path,
                    ImageChecks* checks = nullptr);
    // Sets the boot command, counts the update, saves the environment, resets.
    void finish_upload();
    // Logs "Rebooting device" and has the boot loader reset the instrument.
    void reboot();
    void close();

    // The boot loader's CRC-32 of size bytes of RAM at address.
    std::uint32_t ram_crc32(std::uint64_t address, std::uint64_t size);
    // Has the boot loader copy the first size bytes of the image's flash
    // region to its RAM address, and checks the status of the read.
    void read_flash(const Binary& app, std::uint64_t size);

    // From now on every read and write of the port, and every second of a
    // wait, first asks stopped; once it answers yes, the port is closed and
    // an Interrupted failure raised, so that nothing more is sent.
    void stop_when(std::function<bool()> stopped) { _stopped = std::move(stopped); }

    // A log line with the time of day, for the steps run from outside.
    void log_line(const std::string& line) { _log_line(line); }

protected:
    // Console channel.
    void _log_line(const std::string& line);
    void _send(const std::string& command);
    Bytes _receive();
    void _clear_output();
    void _delay_s(double seconds);
    std::optional<Bytes> _getc(std::size_t size);
    std::optional<std::size_t> _putc(const Bytes& data);
    void _check_stopped();

    // Fast pace.
    struct Window {
        Bytes data;
        bool complete;  // ended by its mark or by a silence, not by its limit or size
    };
    // A window that ends at end's mark, after a silence, after limit_s or
    // when full.
    Window _paced_window(double limit_s, std::optional<ReplyEnd> end,
                         std::optional<std::chrono::milliseconds> silence);
    // The reply to the command sent last, up to its mark: at most the steady
    // window's second plus extra_s.
    Window _paced_reply(ReplyEnd::Mark mark, double extra_s = 0);
    // The answer to a flash command on size bytes.
    Bytes _receive_flash_status(std::uint64_t size);
    // Reads loadx's reply up to the receiver's first request, which is left
    // for the sender. False when none came in the window.
    bool _await_request();

    // Boot-loader control.
    void _reset_device();
    void _make_fsbl_enter_uboot();
    void _stop_uboot_loading_default_app();
    std::string _get_tavrin_version();
    void _show_version();
    void _prepare_flash();
    std::string _get_firmware_updates();
    void _increment_update_counter();
    void _save_env();

    // Image programming.
    void _transfer(const std::filesystem::path& path, std::uint64_t mem_location,
                   const std::string& name, std::uint64_t size);
    void _change_env(const Binary& app, std::uint64_t size);
    void _erase_flash(const std::string& prefix, std::uint64_t size);
    void _write_flash(const std::string& prefix, std::uint64_t size);

    Output& _output;
    unsigned _verbosity;
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<Port> _conn;
    XmodemSender _modem;
    Pace _pace;
    bool _following = false;  // the waits follow the instrument
    std::string _last_command;
    // What ends a line sent: CR LF for the application and the first-stage
    // boot loader, CR alone (the Enter key) at U-Boot's console, where CR and
    // LF each end a line and the empty line of CR LF would run a repeatable
    // command again.
    std::string _line_end = "\r\n";
    Bytes _unread;  // read from the port, not yet taken: the sender's first request
    std::function<bool()> _stopped;
};

// Size in bytes of the file at path, from the file system; the file is not
// opened. Fails with an OsError naming the path.
std::uint64_t file_size(const std::filesystem::path& path);

// The image file at path, open for reading as raw bytes. Fails with an
// OsError naming the path.
std::ifstream open_image(const std::filesystem::path& path);

// Expected transfer time in whole seconds, at 59,000 bytes a second.
std::uint64_t upload_time_s(std::uint64_t size);

// "%H:%M:%S" of the time of day at which a transfer of size bytes started at
// now is expected to end.
std::string upload_eta(std::uint64_t size, std::chrono::seconds now);

}  // namespace kelo2
