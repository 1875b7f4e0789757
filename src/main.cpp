/*
 * Carries one run from the command line to the version report or the firmware update.
 * init_data_dir must come first: it fixes the directory that _extract_version and _update_firmware
 * later take from data_dir. run parses the options, builds the version text from the version file,
 * then either prints it or hands it to Apps with the images. An exception from a step leaves run
 * at once, so the closing prompt is skipped.
 */
#include "main.hpp"

#include "apps.hpp"
#include "debug.hpp"
#include "text_file.hpp"

#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelo2 {

namespace {

std::string data_dir_value;

#ifdef KELO2_PACKAGED
// The directory of the running executable, as the system reports it.
std::filesystem::path executable_dir() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw OsError("Cannot find the program's own directory");
        // A length equal to the buffer's size means the path was cut, so only a smaller one is
        // accepted: a 300-character path fails at MAX_PATH (260) and fits after one doubling to
        // 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
#else
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw OsError("Cannot find the program's own directory: " + error.message());
    return executable.parent_path();
#endif
}
#endif

}  // namespace

void init_data_dir() {
#ifdef KELO2_PACKAGED
    clear_screen();
    const std::filesystem::path base = executable_dir();
#else
    const std::filesystem::path base = std::filesystem::current_path();
#endif
    data_dir_value = (base / binary_dir).string();
}

const std::string& data_dir() { return data_dir_value; }

std::string version(const std::string& contents) {
    static const RE2 firmware_definition(R"re(#define KELO2_FW_VERSION "([^"]+)")re");
    static const RE2 plogic_definition(R"re(#define KELO2_PL_VERSION "([^"]+)")re");

    std::string firmware;
    if (!RE2::PartialMatch(contents, firmware_definition, &firmware))
        return "unknown";
    std::string plogic;
    if (!RE2::PartialMatch(contents, plogic_definition, &plogic))
        return "unknown";
    // With KELO2_FW_VERSION "3.4" and KELO2_PL_VERSION "1.2" this gives "1.2-3.4".
    return plogic + "-" + firmware;
}

void clear_screen() {
    // The shell's command writes to the console itself, so text still buffered here must go out
    // first or it would appear after the clearing.
    std::cout.flush();
#ifdef _WIN32
    [[maybe_unused]] const int status = std::system("cls");
#else
    [[maybe_unused]] const int status = std::system("clear");
#endif
}

void wait_for_user() {
#ifdef _WIN32
    [[maybe_unused]] const int status = std::system("pause");
#else
    // POSIX read needs a variable name; the value is lost when the shell exits.
    [[maybe_unused]] const int status = std::system("read reply");
#endif
}

Main::Main(std::vector<std::string> args, const Binaries& binaries, std::string version_file)
    : _cli_args(std::move(args)), _binaries(binaries), _version_file(std::move(version_file)) {}

void Main::run() {
    _parse_args();
    _extract_version();
    if (_args.firmware_version != 0) {
        std::cout << _fw_version << '\n';
        return;
    }
    _update_firmware();
    if (_args.no_wait == 0) {
        // endl flushes, so that the prompt shows before the shell blocks.
        std::cout << "(Press Enter to close)" << std::endl;
        wait_for_user();
    }
}

void Main::_parse_args() { _args = make_option_parser().parse(_cli_args, std::cout, std::cerr); }

void Main::_extract_version() {
    const std::string path = (std::filesystem::path(data_dir()) / _version_file).string();
    _fw_version = version(read_text_file(path));
}

void Main::_update_firmware() {
    std::cout << "Updating KELO-II firmware..." << '\n';
    Apps(_binaries, data_dir(), _fw_version, _args.verbose, _args.port).update();
    std::cout << "Update finished" << '\n';
}

}  // namespace kelo2
