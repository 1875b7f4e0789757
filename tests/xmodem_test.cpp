/*
 * Runs XmodemSender against receivers made of lambdas, with no serial line and no real waiting,
 * and checks the blocks it writes, its retries, its error lines and how it gives up. The sender
 * gets a read function, a write function and an output; the fakes answer the reads from a script
 * or a virtual clock and keep the writes for inspection. A transfer starts with the receiver's
 * request, goes on block by block, each awaiting an ACK, and closes with EOT. describe() checks
 * each raw write and shortens it to a name such as "B1", so that a whole exchange can be compared
 * as a list.
 */
#include "dialogue/xmodem.hpp"

#include "base/debug.hpp"
#include "dialogue/byte_literal.hpp"
#include "support/fake_output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <sstream>
#include <utility>

namespace kelo2 {

namespace {

constexpr char stx = 0x02;
constexpr char eot = 0x04;
constexpr char ack = 0x06;
constexpr char nak = 0x15;
constexpr char can = 0x18;

// One read of the sender: the byte that came, or silence for a wait that
// ended without one.
using Reply = std::optional<char>;
const Reply silence = std::nullopt;

// The lines written to standard error; a last line without its line end
// shows as "<partial>...".
std::vector<std::string> error_lines(const FakeOutput& output) {
    // The lines in order. After a final line end the next getline reads nothing and fails, so no
    // empty entry is added.
    std::vector<std::string> result;
    std::istringstream text(output.err_text());
    std::string line;
    while (std::getline(text, line)) {
        // Inside the loop the end of the text is reached only by a line that lacks its line end:
        // "a\nb" gives "a" and "<partial>b".
        result.push_back(text.eof() ? "<partial>" + line : line);
    }
    return result;
}

// A deterministic image of the given size.
Bytes make_image(std::size_t size) {
    Bytes image(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : image) {
        // Unsigned arithmetic wraps modulo 2^32, so the image is the same on every platform. The
        // top byte is taken because the low bits of such a generator repeat after a few steps.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return image;
}

std::uint8_t sum8(std::string_view data) {
    unsigned sum = 0;
    for (const char c : data) {
        // char may be signed; without the cast, bytes from 0x80 up would be added as negative
        // numbers.
        sum += static_cast<unsigned char>(c);
    }
    // The sum is kept modulo 256: 0xFF + 0x02 gives 0x01.
    return static_cast<std::uint8_t>(sum);
}

// Names one write: "B{n}" for a CRC block numbered n, "S{n}" for a sum block,
// "EOT", "CAN"; a malformed block or anything else names what is wrong.
std::string describe(const Bytes& write) {
    if (write == Bytes(1, eot)) {
        return "EOT";
    }
    if (write == Bytes(1, can)) {
        return "CAN";
    }
    // Three bytes of header, 1024 of data, then two of CRC (1029) or one of sum (1028). The size
    // is tested first, so an empty write is not indexed.
    if ((write.size() == 1029 || write.size() == 1028) && write[0] == stx) {
        const auto number = static_cast<std::uint8_t>(write[1]);
        // Number and complement add up to 255: block 1 carries 254, block 0 carries 255.
        if (static_cast<std::uint8_t>(write[2]) != 255 - number) {
            return fmt::format("bad complement in block {}", number);
        }
        // A view into the write, not a copy; it is used only while the write exists.
        const std::string_view data = std::string_view(write).substr(3, 1024);
        if (write.size() == 1029) {
            // The CRC travels high byte first: 0x31 then 0xC3 is 0x31C3. Each byte is made
            // unsigned before it is combined, or a high one would spread its sign over the other
            // bits.
            const auto crc =
                static_cast<std::uint16_t>(static_cast<std::uint8_t>(write[1027]) << 8 |
                                           static_cast<std::uint8_t>(write[1028]));
            return crc == crc16_xmodem(data) ? fmt::format("B{}", number)
                                             : fmt::format("bad CRC in block {}", number);
        }
        return static_cast<std::uint8_t>(write[1027]) == sum8(data)
                   ? fmt::format("S{}", number)
                   : fmt::format("bad sum in block {}", number);
    }
    // The first eight bytes are enough to recognise the write and keep the failure message short.
    return fmt::format("unexpected write of {} bytes: {}", write.size(),
                       byte_literal(write.substr(0, 8)));
}

std::vector<std::string> describe(const std::vector<Bytes>& writes) {
    std::vector<std::string> names;
    // The lambda picks the overload for one write; the bare name describe would be ambiguous as an
    // argument.
    std::transform(writes.begin(), writes.end(), std::back_inserter(names),
                   [](const Bytes& w) { return describe(w); });
    return names;
}

// T follows from the value, so a list of replies made from a plain char needs repeat<Reply>(n,
// nak); repeat(16, silence) already has the right type.
template <class T>
std::vector<T> repeat(std::size_t n, const T& value) {
    return std::vector<T>(n, value);
}

// The nested braces at the call give the compiler nothing to deduce T from, so callers name it, as
// in join<Reply>. Empty parts add nothing.
template <class T>
std::vector<T> join(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

using Names = std::vector<std::string>;
using Script = std::vector<Reply>;

// "B{n}" for the blocks with ordinals first to last, numbered modulo 256.
Names crc_blocks(std::size_t first, std::size_t last) {
    Names names;
    for (auto i = first; i <= last; ++i) {
        // The number is one byte on the wire: ordinal 255 gives B255, 256 gives B0.
        names.push_back(fmt::format("B{}", i % 256));
    }
    return names;
}

// A receiver that gives the sender's reads the scripted replies, one per
// read, and silence once the script is used up. It records every write and
// every read.
class ScriptedReceiver {
public:
    explicit ScriptedReceiver(Script script) : _script(std::move(script)) {}

    // Both functions capture this, so the receiver has to stay alive and in place for as long as
    // the sender is used.
    XmodemSender sender() {
        return XmodemSender(
            [this](std::size_t size) -> std::optional<Bytes> {
                // Recorded before the reply is chosen, so silent waits count as reads too.
                read_sizes.push_back(size);
                // Past the end of the script the index goes on rising and each read is a silence,
                // so a short script ends in a receiver that has fallen quiet.
                const auto reply = _next < _script.size() ? _script[_next] : silence;
                ++_next;
                // One byte per read, whatever size was asked for.
                return reply ? std::optional<Bytes>(Bytes(1, *reply)) : std::nullopt;
            },
            [this](const Bytes& data) -> std::optional<std::size_t> {
                writes.push_back(data);
                // Reports the write as complete, so the sender has no remainder to deal with.
                return data.size();
            },
            output);
    }

    std::vector<Bytes> writes;
    std::vector<std::size_t> read_sizes;
    FakeOutput output;

private:
    Script _script;
    std::size_t _next = 0;
};

TEST(Crc16Xmodem, MatchesKnownValues) {
    // The standard check value of this CRC, for the nine digits as text.
    EXPECT_EQ(crc16_xmodem("123456789"), 0x31C3);
    // With no data the initial value comes out, so the register starts at zero.
    EXPECT_EQ(crc16_xmodem(""), 0x0000);
    EXPECT_EQ(crc16_xmodem("A"), 0x58E5);
    // A full block of fill bytes, the data length that a real block has.
    EXPECT_EQ(crc16_xmodem(Bytes(1024, '\x1a')), 0xFC96);
}

// A receiver that asks once and acknowledges everything: what goes on the wire.
struct FramingCase {
    const char* name;
    std::size_t size;
    // Also chooses the check: 'C' asks for blocks with a CRC, NAK for blocks with a sum.
    char request;
    std::size_t blocks;
    // The ordinal of the last block modulo 256: 1057 blocks end with number 33, as 1057 - 4 * 256
    // = 33.
    int last_number;   // -1 when no block is sent
    std::size_t fill;  // fill bytes in the last block
};

// googletest finds this by argument-dependent lookup, so it has to be in the namespace of the
// type.
void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, BlocksCarryTheImageNumberedAndChecked) {
    const auto& c = GetParam();
    const Bytes image = make_image(c.size);
    // One ACK for each block and one more for EOT; an empty image needs just the last.
    ScriptedReceiver receiver(join<Reply>({{c.request}, repeat<Reply>(c.blocks + 1, ack)}));
    std::istringstream file(image);

    EXPECT_TRUE(receiver.sender().send(file));

    EXPECT_THAT(error_lines(receiver.output), testing::IsEmpty());
    // The sender asks for a single byte at a time, so it cannot swallow a later reply together
    // with the one it waits for.
    EXPECT_THAT(receiver.read_sizes, testing::Each(1u));
    // Stops the test on a wrong count, because the loop below indexes the writes up to c.blocks.
    ASSERT_EQ(receiver.writes.size(), c.blocks + 1);
    EXPECT_EQ(receiver.writes.back(), Bytes(1, eot));

    const std::size_t block_length = c.request == 'C' ? 1029 : 1028;
    const char* const prefix = c.request == 'C' ? "B" : "S";
    Bytes data;
    for (std::size_t i = 0; i < c.blocks; ++i) {
        const Bytes& block = receiver.writes[i];
        ASSERT_EQ(block.size(), block_length) << "block " << i + 1;
        // describe() yields the expected name only if complement and check are right, so this one
        // comparison covers the whole frame.
        ASSERT_EQ(describe(block), fmt::format("{}{}", prefix, (i + 1) % 256)) << "block " << i + 1;
        data += block.substr(3, 1024);
    }
    // Without a block, c.blocks - 1 would wrap round to a huge index.
    if (c.blocks > 0) {
        const Bytes& last = receiver.writes[c.blocks - 1];
        EXPECT_EQ(static_cast<std::uint8_t>(last[1]), c.last_number);
        EXPECT_EQ(static_cast<std::uint8_t>(last[2]), 255 - c.last_number);
    }
    ASSERT_EQ(data.size(), c.blocks * 1024);
    // Compared as a truth value, so that a failure does not print megabytes of image.
    EXPECT_TRUE(data.compare(0, image.size(), image) == 0) << "the blocks do not carry the image";
    EXPECT_EQ(data.substr(image.size()), Bytes(c.fill, '\x1a'));
}

// The expected figures follow from the size. 1'081'416 bytes are 1056 full blocks and 72 bytes, so
// 1057 blocks with 1024 - 72 = 952 fill bytes. 257 * 1024 + 5 needs 258 blocks, the last numbered
// 258 - 256 = 2 with 1019 fill bytes. An exact multiple gets neither fill nor an extra block.
INSTANTIATE_TEST_SUITE_P(
    Xmodem, Framing,
    testing::Values(FramingCase{"EmptyImageSendsOnlyEot", 0, 'C', 0, -1, 0},
                    FramingCase{"OneByteFilled", 1, 'C', 1, 1, 1023},
                    FramingCase{"MultipleOf1024HasNoFillAndNoEmptyBlock", 2048, 'C', 2, 2, 0},
                    FramingCase{"NumbersWrapFrom255To0", 257 * 1024 + 5, 'C', 258, 2, 1019},
                    FramingCase{"ReleaseApu0SizeCrc", 1'081'416, 'C', 1057, 33, 952},
                    FramingCase{"ReleaseApu0SizeSumAfterNak", 1'081'416, nak, 1057, 33, 952},
                    FramingCase{"ReleaseApu1Size", 258'120, 'C', 253, 253, 952},
                    FramingCase{"ReleasePlSize", 7'797'692, 'C', 7615, 191, 68}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies of a scripted receiver and what the sender makes of them.
struct ExchangeCase {
    const char* name;
    std::size_t size;
    // The replies in the order of the reads; what is not scripted is silence.
    Script script;
    bool result;
    Names writes;
    Names lines;
    // Reads in all, answered or silent. It shows that the sender gives up at the right moment and
    // does not go on listening after the end.
    std::size_t waits;
};

void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

class Exchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, WritesAndReportsAsTheRepliesDemand) {
    const auto& c = GetParam();
    ScriptedReceiver receiver(c.script);
    std::istringstream file(make_image(c.size));

    EXPECT_EQ(receiver.sender().send(file), c.result);

    EXPECT_EQ(describe(receiver.writes), c.writes);
    EXPECT_EQ(error_lines(receiver.output), c.lines);
    EXPECT_EQ(receiver.read_sizes.size(), c.waits);
}

const std::string got_nak_block_1 = "send error: expected ACK; got b'\\x15' for block 1";

// Sixteen errors are borne and the seventeenth aborts with two CANs. The count starts afresh for
// the start phase, each block and EOT: in SixteenNaksThenAckForEachBlock both blocks are written
// 17 times, and the reads are 1 + 17 + 17 + 1 = 36. A second CAN in the start phase ends the
// transfer with no CAN in return, even with a silence between the two; once blocks flow, CAN is
// just another wrong reply. EotNeverAcknowledged reads the request, one ACK and 17 silences, 19 in
// all.
INSTANTIATE_TEST_SUITE_P(
    Xmodem, Exchange,
    testing::Values(
        // Start phase.
        ExchangeCase{"LowerCaseCIsReportedAndWaitedOn",
                     100,
                     {'c', 'C', ack, ack},
                     true,
                     {"B1", "EOT"},
                     {"send error: expected NAK, CRC, EOT or CAN; got b'c'"},
                     4},
        ExchangeCase{"SilentReceiverCosts17WaitsThenAbort",
                     100,
                     {},
                     false,
                     {"CAN", "CAN"},
                     {"send error: error_count reached 16, aborting."},
                     17},
        ExchangeCase{"SixteenSilencesThenRequestGoesOn",
                     100,
                     join<Reply>({repeat(16, silence), {'C', ack, ack}}),
                     true,
                     {"B1", "EOT"},
                     {},
                     19},
        ExchangeCase{"OneCanIsOnlyAnError",
                     100,
                     {can, 'C', ack, ack},
                     true,
                     {"B1", "EOT"},
                     {"received CAN"},
                     4},
        ExchangeCase{"SecondCanCancelsWithoutAbort",
                     100,
                     {can, silence, can},
                     false,
                     {},
                     {"received CAN", "received CAN"},
                     3},
        ExchangeCase{"CanAsSeventeenthErrorAborts",
                     100,
                     join<Reply>({repeat(16, silence), {can}}),
                     false,
                     {"CAN", "CAN"},
                     {"received CAN", "send error: error_count reached 16, aborting."},
                     17},
        ExchangeCase{"EotFirstFailsSilently", 100, {eot}, false, {}, {}, 1},
        ExchangeCase{"EmptyImageIsRequestEotAck", 0, {'C', ack}, true, {"EOT"}, {}, 2},
        // Block phase.
        ExchangeCase{
            "SixteenNaksThenAckForEachBlock", 2048,
            join<Reply>({{'C'}, repeat<Reply>(16, nak), {ack}, repeat<Reply>(16, nak), {ack, ack}}),
            true,
            join<std::string>(
                {repeat<std::string>(17, "B1"), repeat<std::string>(17, "B2"), {"EOT"}}),
            join<std::string>(
                {repeat(16, got_nak_block_1),
                 repeat<std::string>(16, "send error: expected ACK; got b'\\x15' for block 2")}),
            36},
        ExchangeCase{"StartErrorsDoNotCountInBlockPhase", 100,
                     join<Reply>({repeat(16, silence), {'C'}, repeat<Reply>(16, nak), {ack, ack}}),
                     true, join<std::string>({repeat<std::string>(17, "B1"), {"EOT"}}),
                     repeat(16, got_nak_block_1), 35},
        ExchangeCase{
            "SeventeenFailuresOfAnyKindAbort", 100,
            join<Reply>({{'C', nak, can, 'C', eot}, repeat(13, silence)}), false,
            join<std::string>({repeat<std::string>(17, "B1"), {"CAN", "CAN"}}),
            join<std::string>(
                {{got_nak_block_1, "send error: expected ACK; got b'\\x18' for block 1",
                  "send error: expected ACK; got b'C' for block 1",
                  "send error: expected ACK; got b'\\x04' for block 1"},
                 repeat<std::string>(13, "send error: expected ACK; got nothing for block 1"),
                 {"send error: NAK received 17 times, aborting."}}),
            18},
        ExchangeCase{"CansAfterStartAreWrongReplies",
                     100,
                     {'C', can, can, ack, ack},
                     true,
                     {"B1", "B1", "B1", "EOT"},
                     repeat<std::string>(2, "send error: expected ACK; got b'\\x18' for block 1"),
                     5},
        ExchangeCase{"SumModeResendsSameBlock",
                     100,
                     {nak, nak, ack, ack},
                     true,
                     {"S1", "S1", "EOT"},
                     {got_nak_block_1},
                     4},
        ExchangeCase{"LineShowsBlockNumberZero",
                     256 * 1024,
                     join<Reply>({{'C'}, repeat<Reply>(255, ack), {nak, ack, ack}}),
                     true,
                     join<std::string>({crc_blocks(1, 255), {"B0", "B0", "EOT"}}),
                     {"send error: expected ACK; got b'\\x15' for block 0"},
                     259},
        // End phase.
        ExchangeCase{"EotNakThenAck",
                     100,
                     {'C', ack, nak, ack},
                     true,
                     {"B1", "EOT", "EOT"},
                     {"send error: expected ACK; got b'\\x15'"},
                     4},
        ExchangeCase{
            "EotNeverAcknowledged",
            100,
            {'C', ack},
            false,
            join<std::string>({{"B1"}, repeat<std::string>(17, "EOT"), {"CAN", "CAN"}}),
            join<std::string>({repeat<std::string>(17, "send error: expected ACK; got nothing"),
                               {"EOT was not ACKd, aborting transfer"}}),
            19},
        ExchangeCase{
            "BlockErrorsDoNotCountAtEot", 100,
            join<Reply>({{'C'}, repeat<Reply>(16, nak), {ack}, repeat<Reply>(16, nak), {ack}}),
            true,
            join<std::string>({repeat<std::string>(17, "B1"), repeat<std::string>(17, "EOT")}),
            join<std::string>({repeat(16, got_nak_block_1),
                               repeat<std::string>(16, "send error: expected ACK; got b'\\x15'")}),
            35}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver on a virtual clock. It asks with "C" at time 0 and acknowledges
// every write, each answer after the one before it; its answer to the first
// write comes 1.5 seconds late, after the sender's wait has ended.
class LateFirstAckReceiver {
public:
    XmodemSender sender() {
        return XmodemSender(
            [this](std::size_t) -> std::optional<Bytes> {
                // A wait lasts one second of virtual time: an answer due by its end is delivered,
                // a later one stays queued for the next read.
                if (!_input.empty() && _input.front().first <= _now + 1.0) {
                    // The clock jumps to the moment the answer arrives. An answer that was already
                    // waiting costs no time, and max keeps the clock from going back.
                    _now = std::max(_now, _input.front().first);
                    const char byte = _input.front().second;
                    _input.pop_front();
                    return Bytes(1, byte);
                }
                // A wait without an answer uses up its full second.
                _now += 1.0;
                return std::nullopt;
            },
            [this](const Bytes& data) -> std::optional<std::size_t> {
                writes.emplace_back(_now, data);
                // The write is already recorded, so a size of 1 means the first one. Taking the
                // later of this time and the last answer's keeps the queue in order of time, which
                // the read relies on when it looks only at the front: the resend at 1.0 is
                // answered at 1.5, not before the late first answer.
                _last_answer = std::max(_now + (writes.size() == 1 ? 1.5 : 0.0), _last_answer);
                _input.emplace_back(_last_answer, ack);
                return data.size();
            },
            output);
    }

    std::vector<std::pair<double, Bytes>> writes;
    FakeOutput output;

private:
    double _now = 0;
    double _last_answer = 0;
    std::deque<std::pair<double, char>> _input{{0.0, 'C'}};
};

// B1 goes out at 0.0 and its wait ends at 1.0 with nothing, so it is sent again. The late ACK at
// 1.5 then settles the resent block, the ACK for the resend settles B2, and the one for B2 settles
// EOT. From then on each ACK belongs to the write before, and the transfer still has to end well
// with no further resend.
TEST(Xmodem, LateAckAnswersTheResentBlock) {
    LateFirstAckReceiver receiver;
    std::istringstream file(make_image(2000));

    EXPECT_TRUE(receiver.sender().send(file));

    EXPECT_EQ(error_lines(receiver.output),
              Names{"send error: expected ACK; got nothing for block 1"});
    ASSERT_EQ(receiver.writes.size(), 4u);
    const std::vector<std::pair<double, std::string>> expected{
        {0.0, "B1"}, {1.0, "B1"}, {1.5, "B2"}, {1.5, "EOT"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // 0.0, 1.0 and 1.5 are exact in binary, so the times can be compared for equality.
        EXPECT_EQ(receiver.writes[i].first, expected[i].first) << "write " << i;
        EXPECT_EQ(describe(receiver.writes[i].second), expected[i].second) << "write " << i;
    }
    EXPECT_EQ(receiver.writes[0].second, receiver.writes[1].second) << "the resent block differs";
}

// Hands out a generated image one byte at a time and remembers how far the
// reader has taken it.
class MeteredImage : public std::streambuf {
public:
    explicit MeteredImage(Bytes image) : _image(std::move(image)) {}
    std::size_t taken() const { return _taken; }

protected:
    int_type underflow() override {
        // At the end the count stays as it is, however often the reader asks again.
        if (_taken >= _image.size()) {
            return traits_type::eof();
        }
        char* const byte = _image.data() + _taken;
        // The buffer is one byte long, so the stream has to come back here for each byte and the
        // count shows exactly how far it has read. A larger buffer would hide that.
        setg(byte, byte, byte + 1);
        ++_taken;
        return traits_type::to_int_type(*byte);
    }

private:
    Bytes _image;
    std::size_t _taken = 0;
};

TEST(Xmodem, ReadsTheFileOneBlockAhead) {
    MeteredImage image(make_image(5 * 1024 + 10));
    std::istream file(&image);
    std::vector<std::size_t> taken_at_write;
    // The request, six ACKs for blocks and one for EOT. The read function takes from the front
    // without a check for an empty list, so the sender must not read more than eight times.
    auto replies = join<char>({{'C'}, repeat(7, ack)});
    FakeOutput output;
    XmodemSender sender(
        [&](std::size_t) -> std::optional<Bytes> {
            const char byte = replies.front();
            replies.erase(replies.begin());
            return Bytes(1, byte);
        },
        [&](const Bytes& data) -> std::optional<std::size_t> {
            // Noted at the moment of the write, to show how much of the file had been read by
            // then.
            taken_at_write.push_back(image.taken());
            return data.size();
        },
        output);

    EXPECT_TRUE(sender.send(file));

    // The image has 5 * 1024 + 10 = 5130 bytes. Each block is written before the next is read from
    // the file; the sixth takes the last 10 bytes, and EOT finds the count unchanged.
    EXPECT_THAT(taken_at_write, testing::ElementsAre(1024, 2048, 3072, 4096, 5120, 5130, 5130));
}

// A stream whose device fails after a number of bytes.
class FailingImage : public std::streambuf {
public:
    explicit FailingImage(std::size_t good) : _good(good) {}

protected:
    int_type underflow() override {
        if (_given == _good) {
            // istream's unformatted reads catch this and set badbit, so the reader sees a failed
            // stream, which it has to tell apart from a plain end of file.
            throw std::runtime_error("device error");
        }
        ++_given;
        _byte = 'x';
        // One byte at a time, so the failure comes after exactly _good bytes.
        setg(&_byte, &_byte, &_byte + 1);
        return traits_type::to_int_type(_byte);
    }

private:
    std::size_t _good;
    std::size_t _given = 0;
    char _byte = 0;
};

// A file that cannot be read is no fault of the receiver: the sender cancels
// the transfer and raises, rather than send a short image as complete.
TEST(Xmodem, UnreadableFileCancelsAndRaises) {
    // Enough for the first block of 1024 bytes but not for the second, so the failure falls in the
    // middle of a transfer.
    FailingImage failing(1500);
    std::istream broken(&failing);
    // Opening fails, so this stream is in a failed state before the first read.
    std::ifstream missing("/nonexistent/image.bin", std::ios::binary);

    for (std::istream* file : std::vector<std::istream*>{&broken, &missing}) {
        // A new receiver for each file, so the writes and the script of one run do not leak into
        // the next.
        ScriptedReceiver receiver({'C', ack, ack, ack});
        EXPECT_THROW(receiver.sender().send(*file), OsError);
        // The broken file has had its one whole block sent; its 476 bytes of a second block are
        // not filled up and sent. The missing file gets no block, and no EOT that would pass it
        // off as an empty image.
        const Names expected = file == &broken ? Names{"B1", "CAN", "CAN"} : Names{"CAN", "CAN"};
        EXPECT_EQ(describe(receiver.writes), expected);
        // The exception carries the failure, so nothing is written to standard error as well.
        EXPECT_THAT(error_lines(receiver.output), testing::IsEmpty());
    }
}

}  // namespace

}  // namespace kelo2
