#pragma once

#include "base/binary.hpp"
#include "dialogue/console_channel.hpp"
#include "dialogue/image_plan.hpp"
#include "dialogue/ram_map.hpp"
#include "dialogue/restart_watch.hpp"
#include "output/output.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelo2 {

// What the boot loader told about itself during a dialogue; each stays empty
// until it has been read or set.
struct BootLoaderFacts {
    std::optional<std::string> version;         // as "Uboot version {version}" shows it
    std::optional<std::string> updates_before;  // firmware_updates as read, in decimal
    std::optional<std::string> updates_after;   // firmware_updates as set
    std::optional<std::uint64_t> erase_size;    // of the flash, in bytes, as its probe reported
    std::optional<bool> unzip;                  // whether it has the unzip command
    std::optional<RamMap> ram;                  // where its RAM is, as its bdinfo reported
};

// The dialogue with the instrument's boot-loader console: boot-loader
// control (restarting into the console, concluding the update) and image
// programming (transfer, variables, erase and write), over a console channel.
class Connection {
public:
    using PortOpener = ConsoleChannel::PortOpener;

    // Logs "Using serial device {device}", then opens the serial port. Every
    // line of the dialogue, and the sender's, goes to output.
    explicit Connection(Output& output, const std::string& device,
                        unsigned baud_rate = console_baud_rate, unsigned verbosity = 0,
                        Pace pace = Pace::steady);
    // The same with another way to open the port and another clock: the
    // tests' scripted instrument and virtual time.
    Connection(Output& output, const std::string& device, unsigned baud_rate, unsigned verbosity,
               const PortOpener& open_port, std::unique_ptr<Clock> clock, Pace pace = Pace::steady);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Transfers each image at baud_rate from now on: loadx switches the line
    // to it for the transfer alone. At the console's own rate, the default,
    // loadx stays on the console's rate.
    void transfer_at(unsigned baud_rate) { _transfer_baud = baud_rate; }

    // Restarts the instrument into its boot-loader console and probes the flash.
    void prepare_upload();
    // The same for an instrument wherever an interrupted update left it
    // (recovery.cpp): brings it to its boot loader's console without a
    // restart when it can, else asks for a power cycle and waits for it with
    // no time limit; then the version query and the flash probe.
    void recover_upload();
    // One image: transfer_app, then program_app.
    void upload_app(const Binary& app, const std::filesystem::path& path);
    // Logs "Transfering {prefix}... (ETA {eta})" and transfers the image file
    // in the folder path into RAM at its address; nothing of it is in flash
    // yet. Gives the image's size in bytes.
    std::uint64_t transfer_app(const Binary& app, const std::filesystem::path& path);
    // Records the variables of the image of size bytes in RAM, then erases
    // and writes its flash region from them.
    void program_app(const Binary& app, std::uint64_t size);
    // The same two steps for the runs of a plan: transfer logs the
    // "Transfering" line once for all of them and sends each run of the image
    // file into RAM at the image's address plus the run's offset (a
    // compressed run: its gzip stream to the plan's scratch address, then
    // unzip_run); program
    // records the variables of the whole image, then erases and writes each
    // run's part of the region. A whole plan is exactly transfer_app and
    // program_app.
    void transfer(const Binary& app, const std::filesystem::path& path, const ImagePlan& plan);
    void program(const Binary& app, const ImagePlan& plan);
    // Asks the boot loader whether it has unzip (help unzip; the bare
    // command where help is unknown) and, when it has, where its RAM is
    // (bdinfo). Without unzip, logs "The boot loader has no unzip: images go
    // uncompressed".
    void ask_for_unzip();
    // Has the boot loader unzip the run's gzip stream at scratch into RAM at
    // the image's address plus the run's offset; fails, quoting the reply,
    // unless it reports the run's length and RAM then holds the run's CRC-32.
    void unzip_run(const Binary& app, std::uint64_t scratch, const ImageRun& run);
    // Records the variables of an image of size bytes that its flash region
    // already holds, so that the saved environment names it.
    void set_app_variables(const Binary& app, std::uint64_t size) { _change_env(app, size); }
    // Sets the boot command, counts the update, saves the environment, resets.
    void finish_upload();
    // Logs "Rebooting device" and has the boot loader reset the instrument.
    void reboot();
    void close() { _channel.close(); }

    // The boot loader's CRC-32 of size bytes of RAM at address.
    std::uint32_t ram_crc32(std::uint64_t address, std::uint64_t size);
    // The boot loader's CRC-32 of each piece of size bytes of RAM at address,
    // in order: pieces of piece bytes, the last one what is left. Several
    // pieces are asked for in one line.
    std::vector<std::uint32_t> ram_crc32s(std::uint64_t address, std::uint64_t size,
                                          std::uint64_t piece);
    // Has the boot loader copy the first size bytes of the image's flash
    // region to its RAM address, and checks the status of the read.
    void read_flash(const Binary& app, std::uint64_t size);

    // From now on every read and write of the port, and every second of a
    // wait, first asks stopped; once it answers yes, the port is closed and
    // an Interrupted failure raised, so that nothing more is sent.
    void stop_when(std::function<bool()> stopped) { _channel.stop_when(std::move(stopped)); }

    // A log line with the time of day, for the steps run from outside.
    void log_line(const std::string& line) { _channel.log_line(line); }

    // What the boot loader has told so far.
    const BootLoaderFacts& boot_loader() const { return _facts; }
    // Whether the instrument answered the last wait for it (see
    // ConsoleChannel::answered_last).
    bool answered_last() const { return _channel.answered_last(); }

    // The steps of an image whose time is reported: its transfer, its flash
    // region's erase and write, and a check (a CRC-32 of RAM, a flash read).
    enum class Step { transfer, erase, write, check };
    using StepTimer = std::function<void(Step step, double seconds)>;
    using StepBegun = std::function<void(Step step)>;
    // From now on each of these steps, once it has ended well, is reported
    // with the seconds it took on the connection's clock; to begun, when
    // given, as soon as its command has been sent (before that the step
    // before it is the one under way).
    void time_steps(StepTimer timer, StepBegun begun = {}) {
        _step_timer = std::move(timer);
        _step_begun_report = std::move(begun);
    }

protected:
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
    void _transfer(std::istream& file, const std::filesystem::path& path,
                   std::uint64_t mem_location, const std::string& name, std::uint64_t size);
    bool _start_load(std::uint64_t mem_location, const std::string& prefix);
    void _change_env(const Binary& app, std::uint64_t size);
    void _erase_flash(const std::string& prefix, std::uint64_t size);
    void _write_flash(const std::string& prefix, std::uint64_t size);
    // One command of the flash whose status is checked: the erase or the
    // write of size bytes.
    void _erase(const std::string& command, std::uint64_t size);
    void _write(const std::string& command, std::uint64_t size);
    // Drains, taking the flash's erase size from the probe's answer when the
    // drain holds it.
    void _drain();

    // The switch of the line's rate around a transfer (transfer_rate.cpp).
    bool _enter_transfer_rate(const std::string& command, const std::string& prefix);
    bool _await_ready();
    void _leave_transfer_rate();
    [[noreturn]] void _fail_at_transfer_rate(const std::string& reason, const std::string& prefix);

private:
    // The boot loader's reply to the crc32 of size bytes of RAM at address.
    std::string _crc32_reply(std::uint64_t address, std::uint64_t size);
    // Reports step as begun: its command has been sent.
    void _step_sent(Step step);
    // Reports step as taking the time since started_s, on the channel's clock.
    void _step_ended(Step step, double started_s);

    ConsoleChannel _channel;
    RestartWatch _restart{_channel};
    unsigned _transfer_baud = console_baud_rate;
    bool _flash_changed = false;     // an erase has been sent
    bool _probe_answer_due = false;  // "sf probe" was sent, its answer not yet read
    BootLoaderFacts _facts;
    StepTimer _step_timer;
    StepBegun _step_begun_report;
};

// Expected transfer time in whole seconds, at 59,000 bytes a second on the
// console's line and in proportion on a faster one.
std::uint64_t upload_time_s(std::uint64_t size, unsigned baud_rate = console_baud_rate);

// "%H:%M:%S" of the time of day at which a transfer of size bytes started at
// now is expected to end.
std::string upload_eta(std::uint64_t size, std::chrono::seconds now,
                       unsigned baud_rate = console_baud_rate);

}  // namespace kelo2
