// A whole update, --verify or --compare run, at the default or the fast pace,
// against the scripted boot loader whose answers come from the fuzz input:
// its variables, the status words of its flash commands, its waits, its
// XMODEM request and when it comes, blocks it refuses or damages, and whole
// replies of any bytes in place of its own for the commands the input picks.
// The run must end in success or in one of the program's own failures,
// nothing else; and it never sends a command that changes the instrument
// after a check that failed: "sf write" only after the image's transfer
// succeeded, (with --verify) its CRC-32 in RAM matched and the erase reported
// OK; the closing commands only after every write reported OK; with
// --compare no such command at all.

#include "base/crc32.hpp"
#include "base/debug.hpp"
#include "base/text_case.hpp"
#include "fuzz_input.hpp"
#include "output/output.hpp"
#include "support/boot_loader_session.hpp"
#include "support/one_instrument.hpp"
#include "update/apps.hpp"
#include "update/fleet_update.hpp"
#include "update/image_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using kelo2::fuzz::FuzzInput;
using kelo2::fuzz::require;
using kelo2sim::Millis;

// The release's table.
const kelo2::Binaries& images = kelo2::release_binaries();

// The release's images: small ones of their own, or of sizes the input
// picks, some ending in fill bytes (0x1A), which the transfer check refuses.
class Release {
public:
    void write(FuzzInput& input) {
        const bool picked = input.flag();
        for (std::size_t i = 0; i < images.size(); ++i) {
            const std::size_t size = picked ? input.below(2600) : default_sizes[i];
            kelo2::Bytes data = kelo2::sample_image(size, static_cast<std::uint32_t>(i));
            if (picked) {
                const std::size_t fill = std::min<std::size_t>(input.below(4), size);
                data.replace(size - fill, fill, fill, '\x1a');
            }
            // The program only reads the images: a file is written again
            // only when this input wants other bytes in it.
            kelo2::Bytes& on_disk = written[images[i].filename];
            if (on_disk != data || !std::filesystem::exists(dir / images[i].filename)) {
                dir.write(images[i].filename, data);
                on_disk = data;
            }
            crc[images[i].prefix] = kelo2::crc32(data);
        }
    }
    std::string path() const { return dir.path().string(); }
    std::uint32_t crc32(const std::string& prefix) const { return crc.at(prefix); }

private:
    static constexpr std::size_t default_sizes[] = {2100, 1024, 300};
    kelo2::TempDir dir;
    std::map<std::string, kelo2::Bytes> written;  // each file's bytes, by name
    std::map<std::string, std::uint32_t> crc;
};

// A flash status "OK" in a window's rendering, however its word is written.
bool reports_ok(const std::string& rendering, const std::string& word) {
    return kelo2::lower_case(rendering).find(word + ": ok") != std::string::npos &&
           rendering.find(": OK") != std::string::npos;
}

// The output of a run at verbosity 3, where every command sent and every
// window received shows: checks each command against the answers before it.
class DialogueWatch : public kelo2::Output {
public:
    DialogueWatch(const Release& release, bool verify, bool compare)
        : _release(release), _verify(verify), _compare(compare) {}

    void log_line(const std::string&, const std::string& text) override {
        if (text == "Upload done") {
            _uploaded = true;
        } else if (text.rfind("Sending: ", 0) == 0) {
            _command(text.substr(9));
        }
    }
    // The answer to a command is the first window after it; the windows of
    // the drain before the next command follow.
    void receive_ended(const std::string& rendering) override {
        if (!_answered) {
            _answer = rendering;
            _answered = true;
        }
    }
    void line(const std::string&) override {}
    void receive_begun() override {}
    void sender_line(const std::string&) override {}
    void failure(const std::string&, const std::string&) override {}
    void flush() override {}

    const std::string& last_command() const { return _last; }

private:
    void _command(const std::string& command) {
        // What the last command's answer was, before this one.
        if (_last.rfind("sf erase", 0) == 0) {
            _erased_ok = reports_ok(_answer, "erased");
        } else if (_last.rfind("sf write", 0) == 0 && reports_ok(_answer, "written")) {
            ++_writes_ok;
        } else if (_last.rfind("crc32", 0) == 0 && _image != nullptr && !_crc_matched) {
            _crc_matched = _answer.find(fmt::format(
                               "==> {:08x}", _release.crc32(_image->prefix))) != std::string::npos;
        }
        const bool changes = command.rfind("sf erase", 0) == 0 ||
                             command.rfind("sf write", 0) == 0 || command.rfind("setenv", 0) == 0 ||
                             command == "saveenv";
        require(!(_compare && changes), "--compare sent " + command);
        if (command.rfind("loadx", 0) == 0) {
            _image = &images.at(_loads++);
            _uploaded = false;
            _crc_matched = false;
            _erased_ok = false;
        } else if (command.rfind("sf erase", 0) == 0) {
            require(_uploaded, command + " after a failed transfer");
            require(!_verify || _crc_matched, command + " after a CRC-32 in RAM that differs");
        } else if (command.rfind("sf write", 0) == 0) {
            require(_erased_ok, command + " after an erase that failed");
            require(!_verify || _crc_matched, command + " after a CRC-32 in RAM that differs");
        } else if (command.rfind("setenv bootcmd", 0) == 0 || command == "saveenv") {
            require(_writes_ok == images.size(), command + " after a write that failed");
        }
        _last = command;
        _answer.clear();
        _answered = false;
    }

    const Release& _release;
    bool _verify;
    bool _compare;
    std::string _last;
    std::string _answer;
    bool _answered = false;
    const kelo2::Binary* _image = nullptr;
    std::size_t _loads = 0;
    bool _uploaded = false;
    bool _crc_matched = false;
    bool _erased_ok = false;
    std::size_t _writes_ok = 0;
};

// A status word: the right one, a wrong one, or any text.
std::string status_word(FuzzInput& input) {
    switch (input.below(4)) {
        case 0:
            return "OK";
        case 1:
            return "ERROR";
        case 2:
            return "ok";
        default:
            return input.piece(8);
    }
}

// The commands an update sends, by the starts that pick them.
const char* const commands[] = {
    "syst:rest",
    "stop",
    "printenv tavrin_ver",
    "sf probe",
    "printenv firm",
    "setenv bootcmd",
    "setenv firmware_updates",
    "setenv apu0",
    "setenv pl",
    "sf erase $apu0",
    "sf erase $apu1",
    "sf erase $pl",
    "sf write $apu",
    "sf write $pl",
    "sf read",
    "crc32",
    "loadx",
    "saveenv",
    "reset",
    "",
};

void script(FuzzInput& input, kelo2::FakeBootLoader& loader) {
    auto& faults = loader.faults;
    if (input.flag()) {
        loader.set_env("tavrin_ver", input.piece(12));
    }
    switch (input.below(3)) {
        case 0:
            break;
        case 1:
            loader.erase_env("firmware_updates");
            break;
        default:
            loader.set_env("firmware_updates", input.piece(24));
    }
    faults.boot_loader.erase_status = status_word(input);
    faults.boot_loader.write_status = status_word(input);
    auto& xmodem = faults.boot_loader.xmodem;
    xmodem.nak_mode = input.flag();
    xmodem.damaged_blocks = input.below(8) == 7;
    faults.boot_loader.flash_delay = Millis(input.below(6) * 400);
    faults.boot_loader.saveenv_delay = Millis(input.below(6) * 400);
    xmodem.ack_delay = Millis(input.below(4) * 600);
    loader.starts_in_application = input.below(8) > 0;
    if (const unsigned load = input.below(6); load >= 3) {
        faults.boot_loader.corrupt_ram_after_loadx = load - 2;
    }
    faults.boot_loader.stuck_flash_bits = input.below(4) == 3;
    for (unsigned replies = input.below(4); replies > 0; --replies) {
        const std::string start = commands[input.below(std::size(commands))];
        faults.boot_loader.replies[start] = input.piece(300);
    }
}

// Read last, so that the inputs made before the fast pace keep their meaning.
void faults_of_the_fast_pace(FuzzInput& input, kelo2sim::InstrumentFaults& faults) {
    faults.boot_loader.xmodem.first_request_delay = Millis(input.below(6) * 400);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Release release;
    FuzzInput input(data, size);
    const unsigned mode = input.below(3);  // update, --verify, --compare
    kelo2::VirtualTime time;
    kelo2::FakeBootLoader loader(time);
    script(input, loader);
    release.write(input);
    faults_of_the_fast_pace(input, loader.faults);
    const kelo2::Pace pace = input.flag() ? kelo2::Pace::fast : kelo2::Pace::steady;

    DialogueWatch watch(release, mode == 1, mode == 2);
    kelo2::Apps apps(
        watch, images,
        {.data_dir = release.path(),
         .fw_version = "7-2.1",
         .verbosity = 3,
         .pace = pace,
         .connect = kelo2::virtual_connections(loader, time),
         .latency_timer = [](const std::string&) { return std::optional<unsigned>(); }});
    kelo2::FleetUpdate run = kelo2::one_instrument(watch, apps, "/dev/ttyKELO");
    try {
        if (mode == 2) {
            run.compare();
        } else {
            run.update(mode == 1);
        }
        require(watch.last_command() == "reset", "success without a reset at the end");
    } catch (const kelo2::Failure&) {
        // The program's own failures: RuntimeError, ValueError, OsError.
    } catch (const std::exception& other) {
        kelo2::fuzz::finding(std::string("a failure not the program's own: ") + other.what());
    }
    return 0;
}
