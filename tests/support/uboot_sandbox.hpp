#pragma once

// U-Boot's sandbox (built by scripts/uboot-sandbox) standing in for the
// instrument's boot loader: its 16 MiB SPI flash is the file spi.bin of its
// working directory, its environment is saved in that flash, and its console
// is a pseudo-terminal. Linux only.

#include "checksum.hpp"
#include "support/child_process.hpp"
#include "support/pseudo_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo2 {

// Where the sandbox keeps its environment in its SPI flash.
struct UBootFlash {
    static constexpr std::size_t size = 16 << 20;
    static constexpr std::size_t environment_offset = 0xF00000;
    static constexpr std::size_t environment_size = 0x10000;
};

using UBootVariables = std::vector<std::pair<std::string, std::string>>;

// U-Boot's saved environment without a redundant copy: the CRC-32 of the
// data as 4 bytes, little-endian, then the data: "name=value" strings, each
// ended by a NUL, an empty string after the last, zeros to the end.
inline std::string uboot_environment_block(const UBootVariables& variables,
                                           std::size_t size = UBootFlash::environment_size) {
    std::string data;
    for (const auto& [name, value] : variables) data += name + "=" + value + '\0';
    data += '\0';
    if (data.size() > size - 4)
        throw std::runtime_error("the variables do not fit in the environment block");
    data.resize(size - 4, '\0');
    const std::uint32_t crc = kelo2sim::crc32(data);
    std::string block;
    for (int shift = 0; shift < 32; shift += 8) block += static_cast<char>((crc >> shift) & 0xFF);
    return block + data;
}

// The variables of such a block. Throws when its CRC-32 does not match its
// data or its data has no end or a string without '='.
inline std::map<std::string, std::string> read_uboot_environment(std::string_view block) {
    if (block.size() < 5)
        throw std::runtime_error("an environment block of " + std::to_string(block.size()) +
                                 " bytes");
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = (stored << 8) | static_cast<unsigned char>(block[i]);
    const std::string_view data = block.substr(4);
    if (const std::uint32_t crc = kelo2sim::crc32(data); crc != stored)
        throw std::runtime_error("the environment block's CRC-32 is " + std::to_string(stored) +
                                 ", its data's " + std::to_string(crc));
    std::map<std::string, std::string> variables;
    for (std::size_t at = 0;;) {
        const std::size_t end = data.find('\0', at);
        if (end == std::string_view::npos)
            throw std::runtime_error("the environment block's data has no end");
        if (end == at)
            return variables;
        const std::string_view entry = data.substr(at, end - at);
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            throw std::runtime_error("an environment entry without '=': " + std::string(entry));
        variables[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
        at = end + 1;
    }
}

// A flash file of the sandbox's size, erased (0xFF), with a saved
// environment that holds variables.
inline void write_uboot_flash(const std::filesystem::path& file, const UBootVariables& variables) {
    std::string flash(UBootFlash::size, '\xFF');
    flash.replace(UBootFlash::environment_offset, UBootFlash::environment_size,
                  uboot_environment_block(variables));
    std::ofstream(file, std::ios::binary) << flash;
}

// size bytes of the flash file from offset.
inline std::string read_flash(const std::filesystem::path& file, std::size_t offset,
                              std::size_t size) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(size, '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size))
        throw std::runtime_error("the flash file " + file.string() + " ends before " +
                                 std::to_string(offset + size));
    return bytes;
}

// The sandbox installed in build_dir, run in dir (whose spi.bin is its
// flash), its console on the master side of a pseudo-terminal whose slave
// side the program under test opens as its serial port. U-Boot's terminal
// settings on the master are the slave's: raw both ways. It is the test
// process's child, killed when that ends (setpriv --pdeathsig) and by the
// destructor.
class UBootSandbox {
public:
    // What the constructor does with U-Boot's first output: reads it up to
    // the countdown (the program then meets a boot loader that has started),
    // or leaves it all on the console, for a test that plays the boot chain
    // before U-Boot.
    enum class Start { counted_down, unread };

    UBootSandbox(const std::filesystem::path& build_dir, const std::filesystem::path& dir,
                 Start start = Start::counted_down)
        : _dir(dir) {
        const std::filesystem::path uboot = build_dir / "u-boot", dtb = build_dir / "u-boot.dtb";
        if (access(uboot.c_str(), X_OK) != 0 || !std::filesystem::exists(dtb))
            throw std::runtime_error("U-Boot's sandbox is not built in " + build_dir.string() +
                                     ": run scripts/uboot-sandbox");
        const int log =
            open((dir / "sandbox.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log < 0)
            throw std::runtime_error("cannot open " + (dir / "sandbox.log").string());
        _uboot.emplace(std::vector<std::string>{"setpriv", "--pdeathsig", "KILL", "--",
                                                uboot.string(), "-d", dtb.string(), "-t", "raw"},
                       dir, _console.master_fd(), _console.master_fd(), log);
        close(log);
        if (start == Start::counted_down)
            _wait_for_countdown(std::chrono::seconds(30));
    }
    ~UBootSandbox() { stop(); }
    UBootSandbox(const UBootSandbox&) = delete;
    UBootSandbox& operator=(const UBootSandbox&) = delete;

    // The pseudo-terminal that the program under test opens.
    const std::string& device() const { return _console.slave_name(); }

    // The slave side of the console, held open from the start: what stands
    // in for the program reads U-Boot's output from it and types on it.
    int console_fd() const { return _console.slave_fd(); }

    // What U-Boot wrote on standard error (such as its watchdog's message),
    // for a failure's message.
    std::string log() const {
        std::ifstream in(_dir / "sandbox.log", std::ios::binary);
        return "\nU-Boot's standard error:\n" +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Ends U-Boot. After the program's last command, reset, it has either
    // ended or started again.
    void stop() {
        if (!_uboot)
            return;
        _uboot->signal(SIGTERM);
        _uboot->wait(std::chrono::seconds(5));
        _uboot.reset();
    }

private:
    // Reads the console until U-Boot counts down to its boot command, so that
    // the program under test meets a boot loader that has started. The
    // program reads what follows.
    void _wait_for_countdown(std::chrono::seconds limit) {
        const int fd = _console.slave_fd();
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (text.find("Hit any key to stop autoboot") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error(
                    "U-Boot's sandbox did not count down to its boot: " + text + log());
            char buffer[4096];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                throw std::runtime_error("U-Boot's console closed: " + text + log());
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::filesystem::path _dir;
    PseudoTerminal _console;
    std::optional<ChildProcess> _uboot;
};

}  // namespace kelo2
