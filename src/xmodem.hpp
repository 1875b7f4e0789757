#pragma once

#include "bytes.hpp"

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
    // Returns the bytes read, or nothing when none came within the wait.
    using ReadFn = std::function<std::optional<Bytes>(std::size_t size, double timeout)>;
    // Returns the count written, or nothing when none was written.
    using WriteFn = std::function<std::optional<std::size_t>(const Bytes& data, double timeout)>;

    XmodemSender(ReadFn read, WriteFn write);

    // Sends the stream's bytes, read 1024 at a time. True when the receiver
    // acknowledged every block and the end; false otherwise. Never throws for
    // anything the receiver does.
    bool send(std::istream& stream);

private:
    enum class Checksum { crc16, sum8 };

    std::optional<Checksum> _start();
    bool _send_blocks(std::istream& stream, Checksum checksum);
    bool _finish();
    std::optional<char> _reply();
    void _abort();

    ReadFn _read;
    WriteFn _write;
};

}  // namespace kelo2
