#include "update/apps.hpp"

#include "base/debug.hpp"
#include "os/image_file.hpp"
#include "serial/latency_hint.hpp"
#include "update/image_install.hpp"
#include "update/release_manifest.hpp"
#include "update/transfer_check.hpp"
#include "update/verifier.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <utility>

namespace kelo2 {

namespace {

// Flash offsets of images are multiples of the flash's 128 KiB erase block.
constexpr std::uint64_t flash_alignment = 0x20000;

// The boot loader and what comes with it occupy the start of the flash.
constexpr std::uint64_t boot_area_end = 0x130000;

// The hint after a failure once the boot loader had answered: its last
// reply was whole, or it stopped answering (nothing came, or a reply broke
// off). An update that failed at the fast pace is tried again at the
// qualified one.
std::string recover_hint(bool in_reach, Pace pace) {
    const std::string command = pace == Pace::fast
                                    ? "the same command with --recover and without --fast"
                                    : "the same command with --recover";
    if (in_reach) {
        return "Hint: the boot loader answered last, so the instrument waits in it; run " +
               command + " to update it.";
    }
    return "Hint: the instrument stopped answering: it may be off, or its cable out; once it is "
           "on and connected, run " +
           command + ", which asks for a power cycle when one is needed.";
}

}  // namespace

Apps::Apps(Output& output, const Binaries& binaries, UpdateSettings settings)
    : _output(output),
      _binaries(binaries),
      _data_dir(std::move(settings.data_dir)),
      _version_file(std::move(settings.version_file)),
      _fw_version(std::move(settings.fw_version)),
      _verbosity(settings.verbosity),
      _pace(settings.pace),
      _transfer_baud(settings.transfer_baud),
      _only_changed(settings.only_changed),
      _compress(settings.compress),
      _recover(settings.recover),
      _connect(std::move(settings.connect)),
      _latency_timer(std::move(settings.latency_timer)) {}

namespace {

// Fills an instrument's record from its dialogue: the step under way, the
// time of each step of the image being worked on as the step ends, and what
// the boot loader told once the dialogue ends, however it ends. The
// connection must outlive it.
class DialogueRecord {
public:
    // The callbacks capture this, so the object must stay where it is while they are registered.
    // The step reads "restart" until the connection reports its first one.
    DialogueRecord(Connection& conn, InstrumentRecord& record) : _conn(conn), _record(record) {
        _record.step = "restart";
        _conn.time_steps([this](Connection::Step step, double seconds) { _add(step, seconds); },
                         [this](Connection::Step step) { _begin(step); });
    }
    // Removes the callbacks before the object they point to is gone. As a destructor it also runs
    // when an exception ends the dialogue, so a failed update still records what the boot loader
    // told.
    ~DialogueRecord() {
        _conn.time_steps({});
        const BootLoaderFacts& facts = _conn.boot_loader();
        _record.boot_loader_version = facts.version;
        _record.updates_before = facts.updates_before;
        _record.updates_after = facts.updates_after;
    }
    DialogueRecord(const DialogueRecord&) = delete;
    DialogueRecord& operator=(const DialogueRecord&) = delete;

    // The image of table row i, the one worked on from now on.
    ImageRecord& image(std::size_t i) {
        // The pointer leads into the record's vector, so no image may be added to or removed from
        // it while the dialogue runs; at() throws when row i has no record.
        _image = &_record.images.at(i);
        return *_image;
    }

    // The images are done: the update or comparison concludes.
    void finishing() {
        _record.step = "finish";
        // Without this, a failure while finishing would be put down to the last image.
        _record.step_image.reset();
    }

private:
    void _begin(Connection::Step step) {
        _record.step = step == Connection::Step::transfer ? "transfer"
                       : step == Connection::Step::erase  ? "erase"
                       : step == Connection::Step::write  ? "write"
                                                          : "check";
        if (_image != nullptr) {
            _record.step_image = _image->name;
        }
    }

    // Adds a step's time to the current image; steps that end before the first image is chosen are
    // not recorded.
    void _add(Connection::Step step, double seconds) {
        if (_image == nullptr) {
            return;
        }
        std::optional<double>& time = step == Connection::Step::transfer ? _image->transfer_s
                                      : step == Connection::Step::erase  ? _image->erase_s
                                      : step == Connection::Step::write  ? _image->write_s
                                                                         : _image->check_s;
        // A repeated step adds up: 1.5 s and then 2.0 s are recorded as 3.5 s, while a step that
        // never ran stays without a value.
        time = time.value_or(0) + seconds;
    }

    Connection& _conn;
    InstrumentRecord& _record;
    ImageRecord* _image = nullptr;
};

// The CRC-32 of each image by its file name.
std::map<std::string, std::uint32_t> image_crcs(const std::vector<Binary>& binaries,
                                                const std::vector<ImageScan>& scans) {
    std::map<std::string, std::uint32_t> crcs;
    for (std::size_t i = 0; i < binaries.size(); ++i) {
        // Needs a scan for each binary, in the same order; of two rows with one file name, the
        // later CRC stays.
        crcs[binaries[i].filename] = scans[i].crc32;
    }
    return crcs;
}

}  // namespace

std::vector<ImageScan> Apps::check_for_update() {
    _output.line("Deploying firmware version " + _fw_version);
    _check_manifest();
    _sanity_check_apps();
    std::vector<ImageScan> scans = _check_transfers();
    if (_compress) {
        _compressed = CompressedRelease(_data_dir, _binaries, scans);
    }
    return scans;
}

std::vector<ImageScan> Apps::check_for_compare() {
    _output.line("Comparing with firmware version " + _fw_version);
    _check_manifest();
    _sanity_check_apps();
    return _check_transfers();
}

void Apps::update_device(Output& output, const std::string& device,
                         const std::vector<ImageScan>& scans, bool verify, InstrumentRecord& record,
                         const StopCheck& stopped) {
    _record_release(record, scans);
    const std::unique_ptr<Connection> conn = _open_connection(output, device, stopped);
    DialogueRecord dialogue(*conn, record);
    Verifier verifier(*conn, image_crcs(_binaries, scans));
    ImageInstaller installer(*conn, verifier, _data_dir, _verbosity,
                             _compress ? &_compressed : nullptr);
    if (_recover) {
        conn->recover_upload();
    } else {
        conn->prepare_upload();
    }
    // From here on a failure leaves the instrument in its boot loader.
    try {
        if (_compress) {
            conn->ask_for_unzip();
        }
        for (std::size_t i = 0; i < _binaries.size(); ++i) {
            const Binary& app = _binaries[i];
            ImageRecord& image = dialogue.image(i);
            const ImagePlan plan = _only_changed ? installer.changes(app, scans[i])
                                                 : ImagePlan::whole_image(scans[i].size);
            installer.install(app, scans[i], plan, verify, image);
        }
        dialogue.finishing();
        conn->finish_upload();
    } catch (Failure& failure) {
        // What the line last did tells where the instrument is: a whole
        // reply, even a wrong one, came from a boot loader that is done;
        // silence, or a reply that broke off, from an instrument that went
        // off or out of reach. Ctrl-C stops the program, not the instrument.
        if (failure.hint().empty()) {
            const bool in_reach =
                conn->answered_last() || dynamic_cast<const Interrupted*>(&failure) != nullptr;
            failure.set_hint(recover_hint(in_reach, _pace));
        }
        throw;
    }
    conn->close();
}

// Compares each image with the flash and returns whether all match. It transfers and programs no
// image, and ends with a reboot in place of finish_upload.
bool Apps::compare_device(Output& output, const std::string& device,
                          const std::vector<ImageScan>& scans, InstrumentRecord& record,
                          const StopCheck& stopped) {
    _record_release(record, scans);
    const std::unique_ptr<Connection> conn = _open_connection(output, device, stopped);
    DialogueRecord dialogue(*conn, record);
    Verifier verifier(*conn, image_crcs(_binaries, scans));
    conn->prepare_upload();
    bool all_match = true;
    for (std::size_t i = 0; i < _binaries.size(); ++i) {
        const Binary& app = _binaries[i];
        dialogue.image(i);
        const bool matches = verifier.flash_holds_image(app, scans[i].size);
        conn->log_line(app.prefix +
                       (matches ? " matches the release" : " differs from the release"));
        // The comparison has already run above, so a mismatch does not keep later images from
        // being compared and reported.
        all_match = all_match && matches;
    }
    dialogue.finishing();
    conn->reboot();
    conn->close();
    return all_match;
}

std::unique_ptr<Connection> Apps::_open_connection(Output& output, const std::string& device,
                                                   const StopCheck& stopped) {
    // A connect function from the settings replaces the normal connection, which starts at the
    // console's rate; the transfer rate is handed over separately.
    std::unique_ptr<Connection> conn =
        _connect
            ? _connect(output, device, _verbosity, _pace)
            : std::make_unique<Connection>(output, device, console_baud_rate, _verbosity, _pace);
    conn->transfer_at(_transfer_baud);
    if (stopped) {
        conn->stop_when(stopped);
    }
    // The latency timer is looked up just when its hint could be shown, from verbosity 1 on.
    if (_verbosity >= 1 && _latency_timer) {
        if (const auto hint = latency_hint(device, _latency_timer(device), console_baud_rate)) {
            output.line(*hint);
        }
    }
    return conn;
}

void Apps::_check_manifest() {
    std::vector<std::string> files{_version_file};
    for (const Binary& app : _binaries) {
        files.push_back(app.filename);
    }
    // A release without a manifest prints what it always printed.
    if (check_release_manifest(_data_dir, files) && _verbosity >= 1) {
        _output.line(fmt::format("Release files match their {}", manifest_name));
    }
}

// Throws a ValueError when an image overlaps the boot area or an earlier image, or starts off an
// erase block's boundary.
void Apps::_sanity_check_apps() {
    const auto check_collision = [](const std::vector<Chunk>& layout, const std::string& name,
                                    std::uint64_t start, std::uint64_t end_plus_one) {
        for (const Chunk& chunk : layout) {
            // Ends are exclusive, so neighbours may touch: an image of 0x200000 bytes at 0xC00000
            // ends at 0xE00000, where the next may start.
            if (start < chunk.end_plus_one && end_plus_one > chunk.start) {
                throw ValueError(name + " overlaps with " + chunk.name);
            }
        }
    };

    // The boot area ends at 0x130000, which is no multiple of 0x20000, so the first offset to pass
    // both checks is 0x140000.
    std::vector<Chunk> layout{{"Bootloader etc.", 0, boot_area_end}};
    for (const Binary& app : _binaries) {
        const std::uint64_t size = kelo2::file_size(_image_path(app));
        _output_app_stats(app, size);
        // Checked before it joins the layout, or the image would overlap itself. Comparing each
        // with those before it covers every pair.
        check_collision(layout, app.filename, app.flash, app.flash + size);
        layout.push_back({app.filename, app.flash, app.flash + size});
        if (app.flash % flash_alignment != 0) {
            // The message's "132kiB" is its established text; the block is 128 KiB.
            throw ValueError("Flash offset has to be aligned on 132kiB (0x20000) boundaries.");
        }
    }
}

std::vector<ImageScan> Apps::_check_transfers() {
    std::vector<ImageScan> scans;
    for (const Binary& app : _binaries) {
        const std::filesystem::path path = _image_path(app);
        std::ifstream image = open_image(path);
        const ImageScan scan = scan_image(image);
        if (scan.truncated_block) {
            throw ValueError(fmt::format(
                "{} cannot be transferred intact: its block {} ends in 0x1A bytes, which the "
                "boot loader drops as fill. The release must be rebuilt.",
                app.filename, *scan.truncated_block));
        }
        // A read error can stop the scan just as the end of the file does, so the stream is asked
        // afterwards; otherwise the size and CRC of part of an image could pass for the whole. The
        // stream keeps no error code, so EIO stands in.
        if (image.bad()) {
            throw OsError(file_error(EIO, path));
        }
        scans.push_back(scan);
    }
    return scans;
}

std::filesystem::path Apps::_image_path(const Binary& app) const {
    return _data_dir / app.filename;
}

void Apps::_record_release(InstrumentRecord& record, const std::vector<ImageScan>& scans) const {
    record.release_version = _fw_version;
    // Cleared first, so that a record used again does not list its images twice.
    record.images.clear();
    for (std::size_t i = 0; i < _binaries.size(); ++i) {
        record.images.push_back({.name = _binaries[i].prefix,
                                 .file = _binaries[i].filename,
                                 .size = scans[i].size,
                                 .crc32 = scans[i].crc32});
    }
}

void Apps::_output_app_stats(const Binary& app, std::uint64_t size) {
    if (_verbosity >= 1) {
        _output.line("Binary: " + app.filename);
    }
    if (_verbosity >= 2) {
        _output.line(fmt::format("Size: {:X}", size));
        // Padded to at least seven hex digits: 0xC00000 is shown as 0C00000.
        _output.line(fmt::format("Flash offset: {:07X}", app.flash));
        _output.line(fmt::format("DRAM address: {:07X}", app.dram));
    }
}

}  // namespace kelo2
