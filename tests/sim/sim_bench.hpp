#pragma once

// What the simulated instrument's tests share: an instrument on a virtual
// clock with its files in a directory of its own, and XMODEM blocks to send it.

#include "checksum.hpp"
#include "environment.hpp"
#include "flash.hpp"
#include "instrument.hpp"
#include "sim_options.hpp"
#include "support/sample_image.hpp"
#include "support/temp_dir.hpp"
#include "uart_rate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelo2sim {

using kelo2::sample_image;
using kelo2::TempDir;

inline constexpr char ack = 0x06, nak = 0x15, can = 0x18, eot = 0x04;

// The bytes of a file, or length of them from offset.
inline std::string read_file(const std::filesystem::path& file, std::size_t offset = 0,
                             std::size_t length = std::string::npos) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string data(std::min(length, std::filesystem::file_size(file) - offset), '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    return data;
}

// One XMODEM block: SOH for 128 data bytes, STX for 1024; CRC-16 or sum.
inline std::string block(unsigned number, std::string_view data, bool crc = true) {
    std::string b;
    b += data.size() == 128 ? '\x01' : '\x02';
    b += static_cast<char>(number & 0xFF);
    b += static_cast<char>(0xFF - (number & 0xFF));
    b += data;
    if (crc) {
        const auto c = crc16_xmodem(data);
        b += static_cast<char>(c >> 8);
        b += static_cast<char>(c & 0xFF);
    } else {
        b += static_cast<char>(sum8(data));
    }
    return b;
}

// Data padded with the fill byte 0x1A to a block's size.
inline std::string filled(std::string_view data, std::size_t size = 1024) {
    std::string b(data);
    b.resize(size, '\x1A');
    return b;
}

// The bytes of a hex text, two digits each.
inline std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16));
    return bytes;
}

// The data as one gzip member, made by zlib at its best level.
inline std::string gzipped(std::string_view data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string in(data);
    stream.next_in = reinterpret_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    std::string out;
    std::array<char, 65536> piece{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        status = deflate(&stream, Z_FINISH);
        out.append(piece.data(), piece.size() - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

// An instrument on a virtual clock, with its flash and environment in files.
class Bench {
public:
    explicit Bench(InstrumentFaults faults = {}, Environment initial = default_environment(),
                   FlashSpeed flash_speed = {}, std::uint64_t uart_clock = default_uart_clock,
                   Log log = {}, FlashPart part = n25q128a, Board board = {})
        : flash(dir / "flash.bin", part),
          saved(dir / "env.txt", std::move(initial)),
          instrument(std::move(faults), flash_speed, flash, saved, Millis::zero(), std::move(log),
                     uart_clock, std::move(board)) {}
    // One whose flash is of that part.
    explicit Bench(FlashPart part)
        : Bench({}, default_environment(), {}, default_uart_clock, {}, part) {}
    // One on that board.
    explicit Bench(Board board, InstrumentFaults faults = {})
        : Bench(std::move(faults), default_environment(), {}, default_uart_clock, {}, n25q128a,
                std::move(board)) {}

    void type(std::string_view bytes) { instrument.receive(bytes, now); }

    // Lets time pass, stopping at each deadline on the way.
    void wait(Millis duration) {
        const Millis until = now + duration;
        for (int steps = 0; steps < 100000; ++steps) {
            const auto deadline = instrument.deadline();
            if (!deadline || *deadline > until)
                break;
            now = std::max(now, *deadline);
            instrument.advance(now);
        }
        now = until;
        instrument.advance(now);
    }

    Bytes output() { return instrument.take_output(); }

    // Types a line ended by CR alone (no repeat) and returns what came back.
    Bytes command(std::string_view line) {
        type(std::string(line) + "\r");
        return output();
    }

    // Types a line ended by CR alone, lets time pass until the console is
    // done with it (flash work and saving take time) and returns what came back.
    Bytes run(std::string_view line) {
        type(std::string(line) + "\r");
        for (int steps = 0; steps < 1000; ++steps) {
            const auto deadline = instrument.deadline();
            if (!deadline)
                return output();
            now = std::max(now, *deadline);
            instrument.advance(now);
        }
        ADD_FAILURE() << "the console stays busy after " << line;
        return output();
    }

    // Restarts the application into the console, as an updater would.
    void to_console() {
        type("syst:rest\r\n");
        wait(std::chrono::seconds(1));
        type("stop\r\n");
        wait(std::chrono::seconds(1));
        type("stop");
        output();
        ASSERT_EQ(instrument.stage(), Instrument::Stage::console);
    }

    // Puts exactly these bytes into RAM at address, by way of the flash's
    // first sectors and sf read.
    void put_ram(std::uint64_t address, std::string_view bytes) {
        const std::size_t sector = flash.erase_size();
        flash.erase(0, (bytes.size() + sector) / sector * sector);
        flash.write(0, bytes);
        run("sf probe");
        EXPECT_NE(run(fmt::format("sf read {:x} 0 {:x}", address, bytes.size())).find("Read: OK"),
                  std::string::npos);
    }

    // Loads data into RAM with a CRC transfer.
    void load(std::uint32_t address, std::string_view data) {
        command(fmt::format("loadx {:X}", address));
        for (std::size_t at = 0, n = 1; at < data.size(); at += 1024, ++n)
            type(block(static_cast<unsigned>(n), filled(data.substr(at, 1024))));
        type(std::string(1, eot));
        output();
    }

    TempDir dir;
    Millis now{0};
    Flash flash;
    SavedEnvironment saved;
    Instrument instrument;
};

// Faults of the XMODEM receiver alone.
inline InstrumentFaults with_xmodem(XmodemFaults xmodem) {
    InstrumentFaults faults;
    faults.boot_loader.xmodem = xmodem;
    return faults;
}

}  // namespace kelo2sim
