// Boot-loader control: bringing the instrument to a halted U-Boot console
// before the images, and concluding the update after them.

#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "dialogue/connection.hpp"
#include "dialogue/reply_patterns.hpp"

#include <string>
#include <string_view>

namespace kelo2 {

namespace {

const char* const no_response_message =
    "Did not get any response from serial device. As a last resort, you might try to turn off "
    "the instrument, and then turn it on just after starting this update application.";

// One more than the decimal number that digits spell, in decimal without
// leading zeros. Works on the text so that a counter of any width survives.
std::string incremented(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    std::string n(first == std::string_view::npos ? std::string_view() : digits.substr(first));
    auto pos = n.size();
    while (pos > 0 && n[pos - 1] == '9') {
        n[--pos] = '0';
    }
    if (pos == 0) {
        n.insert(n.begin(), '1');
    } else {
        ++n[pos - 1];
    }
    return n;
}

}  // namespace

void Connection::prepare_upload() {
    _channel.log_line("Rebooting device...");
    _reset_device();
    _make_fsbl_enter_uboot();
    _stop_uboot_loading_default_app();
    // Up to the console's prompt; from there on the fast pace ends a drain
    // at a short silence.
    _restart.await(RestartWatch::Stage::console);
    _show_version();
    _prepare_flash();
}

void Connection::finish_upload() {
    _channel.send("setenv bootcmd run boot_full");
    _increment_update_counter();
    _save_env();
    reboot();
}

void Connection::reboot() {
    _channel.log_line("Rebooting device");
    _channel.send("reset");
}

void Connection::_reset_device() {
    _restart.await(RestartWatch::Stage::application);
    _channel.send("syst:rest");
}

void Connection::_make_fsbl_enter_uboot() {
    _restart.await(RestartWatch::Stage::first_stage);
    _channel.send("stop");
}

void Connection::_stop_uboot_loading_default_app() {
    _restart.await(RestartWatch::Stage::autoboot);
    _channel.send("stop");
    // What follows is typed at U-Boot's console, where CR and LF each end a
    // line and the empty line of CR LF would run a repeatable command again:
    // CR alone, the Enter key, ends a line there. The application and the
    // first-stage boot loader take CR LF.
    _channel.set_line_end("\r");
}

std::string Connection::_get_tavrin_version() {
    _channel.clear_output();
    _channel.send("printenv tavrin_ver");
    const Bytes reply = _channel.receive();
    // An empty window renders as b'', which is not empty: test the bytes.
    if (reply.empty()) {
        RuntimeError failure(no_response_message);
        failure.set_hint(
            "Hint: if an update was cut off or the instrument's firmware does not start, run "
            "the same command with --recover: it finds the instrument wherever it was left, and "
            "asks for a power cycle when one is needed.");
        throw failure;
    }
    const std::string response = byte_literal(reply);
    const auto version = reply_pattern::tavrin_version().match(response);
    if (!version) {
        throw RuntimeError("Did not find version info in response " + response);
    }
    return *version;
}

void Connection::_show_version() {
    _facts.version = _get_tavrin_version();
    _channel.log_line("Uboot version " + *_facts.version);
}

// The probe's answer is left for the next drain.
void Connection::_prepare_flash() {
    _channel.clear_output();
    _channel.send("sf probe");
    _probe_answer_due = true;
}

void Connection::ask_for_unzip() {
    _drain();
    _channel.send("help unzip");
    Bytes reply = _channel.receive();
    if (reply_pattern::help_unknown().match(byte_literal(reply))) {
        // Without its arguments the command shows its usage, as help does.
        _drain();
        _channel.send("unzip");
        reply = _channel.receive();
    }
    _facts.unzip = reply_pattern::usage_shown().match(byte_literal(reply)).has_value();
    if (!*_facts.unzip) {
        _channel.log_line("The boot loader has no unzip: images go uncompressed");
        return;
    }
    _drain();
    _channel.send("bdinfo");
    const Bytes info = _channel.receive();
    _facts.ram = parse_bdinfo(info);
}

std::string Connection::_get_firmware_updates() {
    _channel.clear_output();
    _channel.send("printenv firmware_updates");
    const std::string response = byte_literal(_channel.receive());
    const auto digits = reply_pattern::firmware_updates().match(response);
    if (!digits) {
        throw RuntimeError("Did not find updates in response " + response);
    }
    return *digits;
}

void Connection::_increment_update_counter() {
    _facts.updates_before = _get_firmware_updates();
    const std::string n = incremented(*_facts.updates_before);
    _channel.send("setenv firmware_updates " + n);
    _facts.updates_after = n;
    _channel.log_line("Number of updates: " + n);
}

void Connection::_save_env() {
    _channel.clear_output();
    _channel.send("saveenv");
    const std::string response = byte_literal(_channel.receive());
    if (!reply_pattern::saveenv_done().match(response)) {
        throw RuntimeError("Saving environment failed: " + response);
    }
}

}  // namespace kelo2
