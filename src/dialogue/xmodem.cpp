#include "dialogue/xmodem.hpp"

#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"

#include <fmt/format.h>

#include <utility>

namespace kelo2 {

namespace {

constexpr char stx = 0x02;
constexpr char eot = 0x04;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
constexpr char can = 0x18;
constexpr char crc_request = 'C';
constexpr char fill = 0x1A;

constexpr std::size_t block_size = 1024;
// The sender gives up at the first error past this count.
constexpr int error_limit = 16;
// Shown in place of the reply when a wait ended without a byte.
constexpr std::string_view no_reply = "nothing";

// A built-in array, so that a lookup is no function call even where the
// build keeps every call out of line (the failure trace needs that).
struct CrcTable {
    std::uint16_t entries[256];
};

constexpr CrcTable make_crc_table() {
    CrcTable table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        table.entries[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr CrcTable crc_table = make_crc_table();

std::uint8_t sum8(std::string_view data) {
    unsigned sum = 0;
    for (const char c : data) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum);
}

std::string render(const std::optional<char>& reply) {
    return reply ? byte_literal(std::string_view(&*reply, 1)) : std::string(no_reply);
}

}  // namespace

std::uint16_t crc16_xmodem(std::string_view data) {
    std::uint16_t crc = 0;
    for (const char c : data) {
        const auto index = ((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFF;
        crc = static_cast<std::uint16_t>((crc << 8) ^ crc_table.entries[index]);
    }
    return crc;
}

XmodemSender::XmodemSender(ReadFn read, WriteFn write, Output& output)
    : _read(std::move(read)), _write(std::move(write)), _output(output) {}

bool XmodemSender::send(std::istream& stream) {
    const auto checksum = _start();
    return checksum && _send_blocks(stream, *checksum) && _finish();
}

// Waits for the receiver's request, which chooses the checksum. Gives nothing
// when the receiver cancels or never asks.
std::optional<XmodemSender::Checksum> XmodemSender::_start() {
    int errors = 0;
    bool cancel_seen = false;
    while (true) {
        const auto reply = _reply();
        if (reply == crc_request) {
            return Checksum::crc16;
        }
        if (reply == nak) {
            return Checksum::sum8;
        }
        if (reply == eot) {
            return std::nullopt;
        }
        if (reply == can) {
            _output.sender_line("received CAN");
            if (cancel_seen) {
                return std::nullopt;
            }
            cancel_seen = true;
        } else if (reply) {
            _output.sender_line("send error: expected NAK, CRC, EOT or CAN; got " + render(reply));
        }
        if (++errors > error_limit) {
            _output.sender_line(
                fmt::format("send error: error_count reached {}, aborting.", error_limit));
            _abort();
            return std::nullopt;
        }
    }
}

// Sends the stream block by block, each one until the receiver acknowledges
// it. The next block is read and built while the receiver checks the one on
// the line, so that its ACK is answered at once; a failure to read it is acted
// on only after that ACK, as if it had been read then.
bool XmodemSender::_send_blocks(std::istream& stream, Checksum checksum) {
    std::uint8_t number = 1;
    std::uint64_t read_so_far = 0;
    std::uint64_t acknowledged = 0;
    Bytes block;
    std::size_t count = 0;  // of the stream's bytes in block
    try {
        count = _build_block(stream, checksum, number, read_so_far, block);
    } catch (const ReadFailure& failure) {
        _fail_reading(failure);
    }
    _output.transfer_progress(0);
    if (count == 0)
        return true;
    Bytes next;
    while (true) {
        int errors = 0;
        std::optional<std::size_t> next_count;
        std::optional<ReadFailure> read_failure;
        while (true) {
            _write(block);
            if (!next_count) {
                try {
                    next_count = _build_block(
                        stream, checksum, static_cast<std::uint8_t>(number + 1), read_so_far, next);
                } catch (const ReadFailure& failure) {
                    next_count = 0;
                    read_failure = failure;
                }
            }
            const auto reply = _reply();
            if (reply == ack) {
                acknowledged += count;
                _output.transfer_progress(acknowledged);
                break;
            }
            _output.sender_line(fmt::format("send error: expected ACK; got {} for block {}",
                                            render(reply), number));
            if (++errors > error_limit) {
                _output.sender_line(
                    fmt::format("send error: NAK received {} times, aborting.", errors));
                _abort();
                return false;
            }
        }
        if (read_failure)
            _fail_reading(*read_failure);
        if (*next_count == 0)
            return true;
        block.swap(next);
        count = *next_count;
        ++number;  // wraps from 255 to 0
    }
}

// Reads the stream's next piece of up to 1024 bytes into block, framed as
// block number with its checksum. Gives the piece's size, 0 at the end of the
// stream; throws ReadFailure when the stream fails.
std::size_t XmodemSender::_build_block(std::istream& stream, Checksum checksum, std::uint8_t number,
                                       std::uint64_t& read_so_far, Bytes& block) {
    block.assign(3 + block_size + 2, fill);
    stream.read(block.data() + 3, block_size);
    const auto count = static_cast<std::size_t>(stream.gcount());
    read_so_far += count;
    if (stream.bad() || (stream.fail() && !stream.eof()))
        throw ReadFailure{read_so_far};
    if (count == 0)
        return 0;
    block[0] = stx;
    block[1] = static_cast<char>(number);
    block[2] = static_cast<char>(255 - number);
    const std::string_view data = std::string_view(block).substr(3, block_size);
    if (checksum == Checksum::crc16) {
        const auto crc = crc16_xmodem(data);
        block[3 + block_size] = static_cast<char>(crc >> 8);
        block[3 + block_size + 1] = static_cast<char>(crc & 0xFF);
    } else {
        block[3 + block_size] = static_cast<char>(sum8(data));
        block.resize(3 + block_size + 1);
    }
    return count;
}

// A failure to read the stream is not the receiver's doing: tells it to stop,
// then reports it.
void XmodemSender::_fail_reading(const ReadFailure& failure) {
    _abort();
    throw OsError(
        fmt::format("Reading the file being sent failed after {} bytes; the transfer was cancelled",
                    failure.bytes_read));
}

// Ends the transfer with EOT until the receiver acknowledges it.
bool XmodemSender::_finish() {
    // Every way into this phase has just reset the error count.
    int errors = 0;
    while (true) {
        _write(Bytes(1, eot));
        const auto reply = _reply();
        if (reply == ack) {
            return true;
        }
        _output.sender_line("send error: expected ACK; got " + render(reply));
        if (++errors > error_limit) {
            _output.sender_line("EOT was not ACKd, aborting transfer");
            _abort();
            return false;
        }
    }
}

// One byte from the receiver, or nothing when the wait ended without one.
std::optional<char> XmodemSender::_reply() {
    const auto bytes = _read(1);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes->front();
}

void XmodemSender::_abort() {
    _write(Bytes(1, can));
    _write(Bytes(1, can));
}

}  // namespace kelo2
