// The XMODEM-1K sender against a receiver that answers each wait with a byte
// or a silence of a second, as the fuzz input scripts it, on a virtual clock.
// The sender keeps its promises: it always ends (at the latest some twenty
// silent seconds after the receiver has nothing more to say); it sends the
// first block only when asked with "C" or NAK, the next block only after an
// ACK of the one before, and each block framed, numbered and checked as the
// request chose, with the stream's data in order; EOT only after the last
// block is acknowledged; success only after an ACK to its EOT; after its
// cancel (CAN CAN), nothing. A stream that fails to read ends in an OsError
// after the cancel.
//
// Input: two bytes for the stream's size (up to five blocks and a bit), one
// for its content, one whose lowest bit makes the stream fail part-way, then
// the receiver's script: per wait one byte, which is the reply, 0xF0 to 0xFE
// for a silence, or 0xFF followed by the reply byte.

#include "base/debug.hpp"
#include "dialogue/xmodem.hpp"
#include "fuzz_input.hpp"
#include "support/fake_output.hpp"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>

namespace {

using kelo2::Bytes;
using kelo2::fuzz::FuzzInput;
using kelo2::fuzz::require;

constexpr char stx = 0x02, eot = 0x04, ack = 0x06, nak = 0x15, can = 0x18, fill = 0x1A;
constexpr std::size_t block_size = 1024;
// Silent waits the sender may take, once the receiver is out of words.
constexpr int silent_waits_allowed = 40;

// A stream of data that fails with an exception after fail_at bytes, when set.
class ScriptedStreamBuf : public std::streambuf {
public:
    ScriptedStreamBuf(std::string data, std::optional<std::size_t> fail_at)
        : _data(std::move(data)), _fail_at(fail_at) {}

protected:
    int_type underflow() override {
        if (gptr() != nullptr && gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        const std::size_t at = _given;
        if (_fail_at && at >= *_fail_at) {
            throw std::runtime_error("the stream fails");
        }
        if (at >= _data.size()) {
            return traits_type::eof();
        }
        // A small piece at a time, so that a failure can fall inside a block.
        const std::size_t end = std::min({_data.size(), at + 300, _fail_at.value_or(SIZE_MAX)});
        _given = end;
        char* begin = _data.data() + at;
        setg(begin, begin, _data.data() + end);
        return traits_type::to_int_type(*begin);
    }

private:
    std::string _data;
    std::optional<std::size_t> _fail_at;
    std::size_t _given = 0;
};

// The receiver's side: answers the sender's waits from the script and checks
// every write against what it was asked.
class Receiver {
public:
    Receiver(FuzzInput& input, const std::string& data) : _input(input), _data(data) {}

    std::optional<Bytes> read(std::size_t size) {
        require(!_done, "the sender waits after its cancel");
        require(size >= 1, "a wait for no byte");
        if (_input.empty()) {
            require(++_silent_waits <= silent_waits_allowed, "the sender does not end");
            return _silence();
        }
        std::uint8_t reply = _input.byte();
        if (reply >= 0xF0 && reply < 0xFF) {
            return _silence();
        }
        if (reply == 0xFF) {
            reply = _input.byte();
        }
        now += 10.0 / 921600;
        _last_reply = static_cast<char>(reply);
        if (_state == State::started && (reply == 'C' || reply == nak)) {
            _crc = reply == 'C';
            _state = State::asked;
        }
        return Bytes(1, static_cast<char>(reply));
    }

    std::optional<std::size_t> write(const Bytes& bytes) {
        require(!_done, "a write after the cancel");
        if (bytes == Bytes(1, can)) {
            _done = _cancels++ == 1;
            return bytes.size();
        }
        require(_cancels == 0, "a lone CAN");
        if (bytes == Bytes(1, eot)) {
            _eot(bytes);
        } else {
            _block(bytes);
        }
        _last_reply.reset();
        return bytes.size();
    }

    // What send() told may be true only when the receiver has all the data
    // and acknowledged the EOT last.
    void check_result(bool sent) const {
        if (sent) {
            require(_state == State::ended, "success without the whole stream sent");
            require(_last_reply == ack, "success without an ACK to the EOT");
        }
    }
    void check_failure_to_read() const { require(_done, "a failure to read without a cancel"); }

    double now = 0;

private:
    enum class State { started, asked, sending, ended };

    std::optional<Bytes> _silence() {
        now += 1;
        _last_reply.reset();
        return std::nullopt;
    }

    void _block(const Bytes& bytes) {
        require(_state == State::asked || _state == State::sending, "a block nobody asked for");
        const std::size_t number = _state == State::asked ? 1
                                   : _last_reply == ack   ? _sent + 1
                                                          : _sent;
        require(number * block_size < _data.size() + block_size, "a block past the stream's end");
        Bytes expected = _data.substr((number - 1) * block_size, block_size);
        expected.resize(block_size, fill);
        Bytes frame{stx, static_cast<char>(number & 0xFF),
                    static_cast<char>(255 - (number & 0xFF))};
        frame += expected;
        if (_crc) {
            const auto crc = kelo2::crc16_xmodem(expected);
            frame += static_cast<char>(crc >> 8);
            frame += static_cast<char>(crc & 0xFF);
        } else {
            unsigned sum = 0;
            for (const char c : expected) sum += static_cast<unsigned char>(c);
            frame += static_cast<char>(sum & 0xFF);
        }
        require(bytes == frame, "block " + std::to_string(number) + " is not the one due");
        _sent = number;
        _state = State::sending;
    }

    void _eot(const Bytes&) {
        if (_state == State::sending) {
            require(_last_reply == ack, "EOT before the last block was acknowledged");
            require(_sent * block_size >= _data.size(), "EOT before the stream's end");
            _state = State::ended;
        } else if (_state == State::asked && _data.empty()) {
            _state = State::ended;
        }
        require(_state == State::ended, "EOT before any block");
    }

    FuzzInput& _input;
    const std::string& _data;
    State _state = State::started;
    bool _crc = true;
    std::size_t _sent = 0;  // the number of the last block sent, from 1
    std::optional<char> _last_reply;
    int _silent_waits = 0;
    int _cancels = 0;
    bool _done = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::size_t length = input.word() % (5 * block_size + 100);
    const std::uint8_t seed = input.byte();
    const bool fails = input.flag();
    std::string content(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        // Fill bytes at the ends of blocks now and then, as images have them.
        content[i] = (i + seed) % 7 == 0 ? fill : static_cast<char>((i * 31 + seed) & 0xFF);
    }
    const std::optional<std::size_t> fail_at =
        fails ? std::optional<std::size_t>(length / 2) : std::nullopt;

    Receiver receiver(input, content);
    kelo2::FakeOutput output;
    kelo2::XmodemSender sender([&receiver](std::size_t n) { return receiver.read(n); },
                               [&receiver](const Bytes& b) { return receiver.write(b); }, output);
    ScriptedStreamBuf buffer(content, fail_at);
    std::istream stream(&buffer);
    try {
        receiver.check_result(sender.send(stream));
    } catch (const kelo2::OsError&) {
        require(fail_at.has_value(), "an OsError from a stream that reads");
        receiver.check_failure_to_read();
    }
    return 0;
}
