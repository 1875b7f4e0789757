#pragma once

#include "base/bytes.hpp"
#include "output/output.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string_view>

namespace kelo2 {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
std::uint16_t crc16_xmodem(std::string_view data);

// XMODEM-1K sender over caller-supplied read and write functions.
class XmodemSender {
public:
    // Up to size bytes, waiting for them as long as the caller's port waits
    // (a second in the program); nothing when none came.
    using ReadFn = std::function<std::optional<Bytes>(std::size_t size)>;
    // Writes data, blocking; returns the count written, or nothing when none
    // was written.
    using WriteFn = std::function<std::optional<std::size_t>(const Bytes& data)>;

    // The lines about a transfer in trouble go to output.
    XmodemSender(ReadFn read, WriteFn write, Output& output);

    // Sends the stream's bytes, read 1024 at a time. True when the receiver
    // acknowledged every block and the end; false otherwise. Never throws for
    // anything the receiver does. Reports its progress to output: 0 bytes as
    // the first block goes out, then after each acknowledged block the bytes
    // of the stream acknowledged so far (fill bytes not counted).
    bool send(std::istream& stream);

private:
    enum class Checksum { crc16, sum8 };

    // The stream failed after this many bytes had been read from it.
    struct ReadFailure {
        std::uint64_t bytes_read;
    };

    std::optional<Checksum> _start();
    bool _send_blocks(std::istream& stream, Checksum checksum);
    static std::size_t _build_block(std::istream& stream, Checksum checksum, std::uint8_t number,
                                    std::uint64_t& read_so_far, Bytes& block);
    [[noreturn]] void _fail_reading(const ReadFailure& failure);
    bool _finish();
    std::optional<char> _reply();
    void _abort();

    ReadFn _read;
    WriteFn _write;
    Output& _output;
};

}  // namespace kelo2
