#pragma once

#include "sim_types.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kelo2sim {

// Ways in which the receiver misbehaves on purpose, for tests of a sender.
struct XmodemFaults {
    bool nak_mode = false;          // asks with NAK for the 8-bit sum instead of "C" for CRC-16
    unsigned refuse_block = 0;      // the ordinal (1 = first) of a good block answered with NAK...
    unsigned refuse_count = 0;      // ...this many times before it is taken
    bool cancel = false;            // sends two CANs in place of its second request, and gives up
    unsigned late_ack_block = 0;    // the ordinal of a block whose ACK comes late...
    Millis late_ack_delay{1500};    // ...by this much; input waits meanwhile
    Millis ack_delay{0};            // every good block's ACK comes this late
    bool damaged_blocks = false;    // every block arrives damaged, as on a bad line
    Millis first_request_delay{0};  // the first request comes this late
};

// The boot loader's XMODEM receiver, as a state machine fed with bytes and
// the time. It asks at once with "C" (NAK in sum mode) and asks again after
// each request_interval of silence; takes 128-byte SOH and 1024-byte STX
// blocks; ACKs a good block and a repeat of the last one (dropping the
// repeat); answers a damaged or out-of-order block with its request byte;
// answers EOT with two ACKs; stops on two CANs in a row, and gives up when
// no intact block came for give_up_after. Like the boot loader's, once the
// line between blocks has been silent for flush_after, and after a block
// whose number and complement do not match, it throws away whatever comes
// until the line has been silent for flush_after, and asks request_delay
// later: whatever is typed at it meanwhile, CANs too, is lost and only
// makes it wait longer. A block whose last
// three bytes are 0x1A loses all its trailing 0x1A bytes, as with the real
// boot loader, so the data kept may be shorter than what was sent.
class XmodemReceiver {
public:
    enum class Outcome { running, complete, cancelled, timed_out, no_room };

    // Takes the data of one accepted block; returns false when it has no
    // room for it, which cancels the transfer.
    using Sink = std::function<bool(std::string_view data)>;

    static constexpr Millis request_interval{4000};  // flush_after twice, then request_delay
    static constexpr Millis flush_after{2000};
    static constexpr Millis request_delay{250};
    static constexpr Millis byte_timeout{1000};    // a block that stalls this long is dropped
    static constexpr Millis give_up_after{40000};  // without a good block, noise or not

    static constexpr std::uint8_t soh = 0x01, stx = 0x02, eot = 0x04, ack = 0x06, nak = 0x15,
                                  can = 0x18;

    // Writes the first request to out.
    XmodemReceiver(XmodemFaults faults, Sink sink, Millis now, Bytes& out);

    // False while a reply is held back: feed no bytes until advance() has
    // passed deadline().
    bool ready() const { return !_reply_at; }

    void receive(std::uint8_t byte, Millis now, Bytes& out);
    void advance(Millis now, Bytes& out);
    std::optional<Millis> deadline() const;

    Outcome outcome() const { return _outcome; }
    std::uint64_t size() const { return _size; }   // bytes kept so far
    unsigned blocks() const { return _accepted; }  // blocks accepted so far

private:
    void _judge_block(Millis now, Bytes& out);
    void _request(Millis now, Bytes& out);
    // When the next request goes out unless a byte comes first.
    Millis _next_request() const;
    char _request_byte() const { return _faults.nak_mode ? char(nak) : 'C'; }

    XmodemFaults _faults;
    Sink _sink;
    Outcome _outcome = Outcome::running;
    Bytes _block;  // the block being received, header included
    std::size_t _block_length = 0;
    bool _after_can = false;
    bool _flushing = false;  // throwing input away until flush_after of silence
    bool _heard_block = false;
    std::uint8_t _expected = 1;
    unsigned _accepted = 0;
    unsigned _refused = 0;
    bool _late_ack_done = false;
    std::optional<Millis> _reply_at;
    Millis _last_heard;
    Millis _last_progress;  // the start, or the last intact block
    std::uint64_t _size = 0;
};

}  // namespace kelo2sim
